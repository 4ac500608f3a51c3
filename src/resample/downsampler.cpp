#include "resample/downsampler.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "resample/aligned_arrays.h"

namespace {

// Zero stuffing of one channel into the h values of block: zeros up to offset, then each
// sample (every stride-th element of samples) followed by k - 1 zeros. One pass writes every
// value once, where zeroing the block first and then placing the samples would take two.
// Answers the offset of the next block's first sample.
int32_t stuff_zeros(const double* samples, int32_t stride, int32_t offset, int32_t k, int32_t h,
                    double* block) {
    for (int32_t i = 0; i < offset; i++) block[i] = 0.0;
    int32_t i = offset;
    // Whole groups for the stage factors there are, so that the zeros need no inner loop.
    if (k == 3) {
        for (; i + 3 <= h; i += 3, samples += stride) {
            block[i] = *samples;
            block[i + 1] = 0.0;
            block[i + 2] = 0.0;
        }
    } else if (k == 2) {
        for (; i + 2 <= h; i += 2, samples += stride) {
            block[i] = *samples;
            block[i + 1] = 0.0;
        }
    }
    for (; i < h; i += k, samples += stride) {
        block[i] = *samples;
        for (int32_t z = i + 1; z < i + k && z < h; z++) block[z] = 0.0;
    }
    return i - h;
}

}  // namespace

Downsampler::Downsampler(const ResamplerDesign& design, int32_t input_rate,
                         int32_t output_rate, int32_t input_float, int32_t output_float,
                         int32_t input_bits, int32_t output_bits, int32_t channels,
                         int32_t quality)
    : Resampler_base(input_rate, output_rate, input_float, output_float, input_bits, output_bits,
                     channels, quality),
      design(design) {
    const int64_t h = design.block_length;
    const int32_t k = design.stage_factor;
    const int32_t taps = design.fir_taps;
    input_staging = allocate_doubles((h / k + k + 1) * channels);
    staging = allocate_doubles((h + 1) * channels);
    work = allocate_doubles(static_cast<int64_t>(design.fft_length) * channels);
    fir_history = allocate_doubles((h + taps + 1) * channels);
    fir_kernel = select_downsampler_fir(taps);
    stereo_fir_kernel = select_downsampler_stereo_fir(taps);
    if (!build_downsampler_fir(&fir_filter, design) || !build_fft_filter(&fft_filter, design) ||
        !allocated()) {
        return;
    }

    // Both filters' delays are dropped at the output.
    discard_samples = design.discard_frames * channels;
    block_input_frames = (design.block_length - stuff_offset - 1) / design.stage_factor + 1;
}

Downsampler::~Downsampler() {
    free_aligned(fir_history);
    free_aligned(work);
    free_aligned(staging);
    free_aligned(input_staging);
    free_fft_filter(&fft_filter);
    free_fir_filter(&fir_filter);
}

bool Downsampler::allocated() const {
    return fir_filter.rows && fft_filter.spectrum && input_staging && staging && work &&
           fir_history;
}

int32_t Downsampler::process(const uint8_t* data, int32_t available, bool finish) {
    const int32_t ch = channels;
    const int32_t k = design.stage_factor;
    const int32_t h = design.block_length;
    const int32_t m = design.phase_count;
    const int32_t f = design.fft_length;
    const int32_t taps = design.fir_taps;
    const int32_t frame_bytes = input_sample_bytes * ch;
    const int32_t history_length = h + taps + 1;

    // One input frame for every stuffing position stuff_offset, stuff_offset + K, ... below H.
    const int32_t need = (h - stuff_offset - 1) / k + 1;
    int32_t frames = need;
    if (!finish) {
        if (available / frame_bytes < need) return 0;
    } else {
        // The whole frames left, never more than the block takes (the rest stays pending).
        frames = available / frame_bytes;
        if (frames > need) frames = need;
    }
    decode_frames(data, frames, 0, input_staging, need);

    const FirTables fir = fir_tables(fir_filter);
    const int32_t first_position = (fir_time + m - 1) / m;
    int32_t frames_out = 0;
    int32_t next_phase = phase_index;
    int32_t next_offset = 0;
    for (int32_t c = 0; c < ch; c++) {
        double* w = work + static_cast<int64_t>(c) * f;
        double* filtered = fir_history + static_cast<int64_t>(c) * history_length;

        next_offset = stuff_zeros(input_staging + c, ch, stuff_offset, k, h, w);

        convolve_with_filter(w, h, &fft_filter);

        // Overlap-add: the previous block's tail is already in place. Two at a time (H is
        // even): the compiler would not vectorise this without knowing the two apart.
        double* current = filtered + taps + 1;
        for (int32_t j = 0; j < h; j += 2) {
            _mm_storeu_pd(current + j, _mm_add_pd(_mm_loadu_pd(current + j), _mm_loadu_pd(w + j)));
        }

        if (ch != 2) {
            next_phase = phase_index;
            frames_out =
                fir_kernel(fir, filtered, first_position, h + 1, &next_phase, staging + c, ch);
        }
    }
    if (ch == 2) {
        // One pass for the stereo pair: each row serves both channels.
        frames_out = stereo_fir_kernel(fir, fir_history, fir_history + history_length,
                                       first_position, h + 1, &next_phase, staging);
    }
    phase_index = next_phase;
    stuff_offset = next_offset;
    fir_time += design.output_step * frames_out;

    encode_frames(frames_out, staging);

    // Keep the last fir_taps + 1 filtered samples for the next block's windows, then lay this
    // block's convolution tail where the next block's samples go.
    const int32_t passed = std::min((fir_time - 1) / m, h);
    for (int32_t c = 0; c < ch; c++) {
        double* w = work + static_cast<int64_t>(c) * f;
        double* filtered = fir_history + static_cast<int64_t>(c) * history_length;
        std::memmove(filtered, filtered + passed, sizeof(double) * (history_length - passed));
        std::memcpy(filtered + taps + 1, w + h, sizeof(double) * h);
    }
    fir_time -= passed * m;
    block_input_frames = (h - stuff_offset - 1) / k + 1;
    return frames * frame_bytes;
}
