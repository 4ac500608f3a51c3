#include "resample/resampler_factory.h"

#include <algorithm>
#include <new>

#include "resample/downsampler.h"
#include "resample/filter_design.h"
#include "resample/resampler_presets.h"
#include "resample/upsampler.h"

namespace {

bool fits_int32(int64_t value) {
    return value >= 0 && value <= INT32_MAX;
}

// Every integer the converter derives from the design stays in the int32 range: its grid
// times, its block's input and output byte counts and the byte size of every array.
bool upsampler_fits(const ResamplerDesign& d, int32_t channels, int32_t input_bytes,
                    int32_t output_bytes) {
    const int64_t h = d.block_length;
    const int64_t k = d.stage_factor;
    const int64_t m = d.phase_count;
    const int64_t frames_out = h / k + 1;
    return fits_int32(m + d.output_step * h) &&
           fits_int32((d.fir_taps + h) * channels * static_cast<int64_t>(sizeof(double))) &&
           fits_int32((d.fir_taps + h) * channels * input_bytes) &&
           fits_int32(frames_out * channels * std::max<int64_t>(output_bytes, sizeof(double))) &&
           fits_int32(d.fft_length * channels * static_cast<int64_t>(sizeof(double))) &&
           fits_int32(m * k * static_cast<int64_t>(sizeof(int32_t))) &&
           fits_int32(m * d.fir_taps * static_cast<int64_t>(sizeof(double)));
}

bool downsampler_fits(const ResamplerDesign& d, int32_t channels, int32_t input_bytes,
                      int32_t output_bytes) {
    const int64_t h = d.block_length;
    const int64_t m = d.phase_count;
    return fits_int32((h + 2) * m + d.output_step) &&
           fits_int32((h + d.fir_taps + 1) * channels * static_cast<int64_t>(sizeof(double))) &&
           fits_int32((h + 1) * channels * std::max<int64_t>(input_bytes, sizeof(double))) &&
           fits_int32((h + 1) * channels * std::max<int64_t>(output_bytes, sizeof(double))) &&
           fits_int32(d.fft_length * channels * static_cast<int64_t>(sizeof(double))) &&
           fits_int32(m * d.fir_taps * static_cast<int64_t>(sizeof(double)));
}

template <typename Converter>
Resampler_base* built_or_none(Converter* converter) {
    if (converter != nullptr && !converter->allocated()) {
        delete converter;
        return nullptr;
    }
    return converter;
}

}  // namespace

Resampler_base* create_resampler(int32_t input_rate, int32_t output_rate, int32_t input_float,
                                 int32_t output_float, int32_t input_bits, int32_t output_bits,
                                 int32_t channels, int32_t quality) {
    if (input_rate == output_rate || !ratio_supported(input_rate, output_rate)) return nullptr;
    if (channels < 1) return nullptr;
    if (input_float != 0 && input_float != 1) return nullptr;
    if (output_float != 0 && output_float != 1) return nullptr;
    if (!sample_format_supported(input_float, input_bits) ||
        !sample_format_supported(output_float, output_bits)) {
        return nullptr;
    }
    quality = std::clamp(quality, 0, 3);

    // ratio_supported has checked that the common rate fits; the intermediate rate, a
    // divisor of it, fits too, so the design itself can be computed.
    const ResamplerPreset preset = resampler_preset(quality);
    const int32_t input_bytes = input_bits / 8;
    const int32_t output_bytes = output_bits / 8;
    if (input_rate < output_rate) {
        if (!upsampler_fits(design_upsampler(input_rate, output_rate, preset), channels,
                            input_bytes, output_bytes)) {
            return nullptr;
        }
        return built_or_none(new (std::nothrow)
                                 Upsampler(input_rate, output_rate, input_float, output_float,
                                           input_bits, output_bits, channels, quality));
    }
    if (!downsampler_fits(design_downsampler(input_rate, output_rate, preset), channels,
                          input_bytes, output_bytes)) {
        return nullptr;
    }
    return built_or_none(new (std::nothrow)
                             Downsampler(input_rate, output_rate, input_float, output_float,
                                         input_bits, output_bits, channels, quality));
}
