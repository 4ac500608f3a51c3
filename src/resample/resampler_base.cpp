/*
 * Checks which rates and formats a converter can take, and holds the block loop the derived
 * converters share. process_input feeds input_buffer to the derived process and keeps the
 * unconsumed tail for the next call; input_bytes_wanted works out from the same buffers how much
 * input is missing.
 */
#include "resample/resampler_base.h"

#include <algorithm>
#include <cstring>

#include "resample/fir/filter_design.h"
#include "resample/resampler_presets.h"

bool ratio_supported(int32_t a, int32_t b) {
    if (a <= 0 || b <= 0) return false;
    if (a == b) return true;
    int32_t g = rate_gcd(a, b);
    // The least common multiple, taken in int64 so it can be compared before narrowing. For 44100
    // and 48000, g = 300 and 147 x 48000 = 7056000 fits; r is then 147, which 3 divides, so the
    // pair is accepted.
    int64_t common_rate = static_cast<int64_t>(a / g) * b;
    if (common_rate > INT32_MAX) return false;
    int32_t r = std::min(a, b) / g;
    return r == 1 || r % 2 == 0 || r % 3 == 0;
}

bool sample_format_supported(int32_t is_float, int32_t bits) {
    if (is_float) return bits == 32 || bits == 64;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

Resampler_base::Resampler_base(int32_t input_rate, int32_t output_rate, int32_t input_float,
                               int32_t output_float, int32_t input_bits, int32_t output_bits,
                               int32_t channels, int32_t quality)
    : input_buffer{nullptr, 0, 0},
      output_buffer{nullptr, 0, 0},
      channels(channels),
      input_rate(input_rate),
      output_rate(output_rate),
      input_float(input_float),
      output_float(output_float),
      input_sample_bytes(input_bits >> 3),
      output_sample_bytes(output_bits >> 3),
      discard_samples(0) {
    ResamplerPreset preset = resampler_preset(quality);
    attenuation_db = preset.attenuation_db;
    max_transition_hz = preset.max_transition_hz;
    base_filter_length = preset.base_filter_length;
}

Resampler_base::~Resampler_base() {
    free_byte_buffer(&output_buffer);
    free_byte_buffer(&input_buffer);
}

void Resampler_base::process_input(bool finish) {
    int32_t pos = 0;
    while (pos < input_buffer.size) {
        int32_t consumed = process(input_buffer.data + pos, input_buffer.size - pos, finish);
        // A remainder too short to consume stays the same on every pass, so the loop has to stop
        // here.
        if (consumed == 0) break;
        pos += consumed;
    }
    if (pos == 0) return;
    if (pos == input_buffer.size) {
        input_buffer.size = 0;
    } else {
        // memmove, because the tail may be longer than pos and overlap its new place.
        std::memmove(input_buffer.data, input_buffer.data + pos, input_buffer.size - pos);
        input_buffer.size -= pos;
    }
}

int32_t Resampler_base::input_bytes_wanted(int32_t output_bytes_taken) const {
    // Taking exactly what is pending counts as drained.
    if (output_buffer.size > output_bytes_taken) return 0;
    // With blocks of 512 stereo 16-bit frames, 2048 bytes, and 500 buffered, the answer is 1548; a
    // surplus gives 0.
    const int64_t block_bytes = static_cast<int64_t>(block_input_frames) * input_sample_bytes * channels;
    return static_cast<int32_t>(std::max<int64_t>(block_bytes - input_buffer.size, 0));
}
