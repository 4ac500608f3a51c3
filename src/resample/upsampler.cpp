#include "resample/upsampler.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "resample/aligned_arrays.h"

Upsampler::Upsampler(const ResamplerDesign& design, int32_t input_rate, int32_t output_rate,
                     int32_t input_float, int32_t output_float, int32_t input_bits,
                     int32_t output_bits, int32_t channels, int32_t quality)
    : Resampler_base(input_rate, output_rate, input_float, output_float, input_bits, output_bits,
                     channels, quality),
      design(design) {
    const int64_t block_frames = design.block_length / design.stage_factor + 1;
    history =
        allocate_doubles(static_cast<int64_t>(design.fir_taps + design.block_length) * channels);
    staging = allocate_doubles(block_frames * channels);
    overlap = allocate_doubles(block_frames * channels);
    work = allocate_doubles(static_cast<int64_t>(design.fft_length) * channels);
    fir_kernel = select_upsampler_fir(design.fir_taps, channels);
    if (!build_upsampler_fir(&fir_filter, design, channels) ||
        !build_fft_filter(&fft_filter, design) || !allocated()) {
        return;
    }

    // Leading silence in place of the FIR stage's look-ahead; the FFT stage's delay is
    // dropped at the output.
    history_frames = design.leading_silence_frames;
    discard_samples = design.discard_frames * channels;
    block_input_frames = history_frames_needed() - history_frames;
}

int32_t Upsampler::history_frames_needed() const {
    const int32_t h = design.block_length;
    const int32_t m = design.phase_count;
    // The input frames the block's FIR windows need in history. The
    // usual count, H x in / R + 1 + fir_taps, falls one frame short for some designs when
    // fir_time is near M at the start of the block: then the last window's final nonzero
    // tap would read a frame not yet decoded. The frames up to that tap are always taken.
    const int32_t usual = static_cast<int32_t>(std::floor(static_cast<double>(h) * input_rate /
                                                          design.intermediate_rate)) +
                          1 + design.fir_taps;
    const int64_t last_tap_time =
        fir_time + static_cast<int64_t>(h - 1) * design.output_step + design.fir_length - 1;
    const int32_t need =
        std::max({usual, static_cast<int32_t>(last_tap_time / m) + 1, history_frames});
    return need;
}

Upsampler::~Upsampler() {
    free_aligned(work);
    free_aligned(overlap);
    free_aligned(staging);
    free_aligned(history);
    free_fft_filter(&fft_filter);
    free_fir_filter(&fir_filter);
}

bool Upsampler::allocated() const {
    return fir_filter.rows && fft_filter.spectrum && history && staging && overlap && work;
}

int32_t Upsampler::process(const uint8_t* data, int32_t available, bool finish) {
    const int32_t ch = channels;
    const int32_t k = design.stage_factor;
    const int32_t h = design.block_length;
    const int32_t m = design.phase_count;
    const int32_t f = design.fft_length;
    const int32_t frame_bytes = input_sample_bytes * ch;

    const int32_t need = history_frames_needed();
    const int32_t fresh = need - history_frames;
    int32_t frames = fresh;
    if (!finish) {
        if (available / frame_bytes < fresh) return 0;
    } else {
        // The whole frames left, never more than the block takes (the rest stays pending).
        frames = available / frame_bytes;
        if (frames > fresh) frames = fresh;
    }
    decode_frames(data, frames, history_frames, history, fresh);
    history_frames = need;

    // FIR stage for every channel at once: the window of output j starts at the first
    // history frame at or after its time.
    const int32_t first_frame = (fir_time + m - 1) / m;
    const int32_t next_phase =
        fir_kernel(fir_tables(fir_filter), history + static_cast<int64_t>(first_frame) * ch, ch,
                   phase_index, h, work, f);

    // FFT stage, then overlap-add of the previous block's tail and decimation by K, all
    // channels at once, frame by frame: output frame n takes filtered sample
    // decimation_offset + n x K of every channel, and the samples past the block from there
    // on in steps of K become the next tail.
    for (int32_t c = 0; c < ch; c++) {
        convolve_with_filter(work + static_cast<int64_t>(c) * f, h, &fft_filter);
    }
    const int32_t first = decimation_offset;
    const int32_t frames_out = (h - first + k - 1) / k;
    const int32_t tail_first = first + frames_out * k;
    const int32_t tail_frames = (f - tail_first + k - 1) / k;
    if (ch == 2) {
        const double* left = work;
        const double* right = work + f;
        for (int32_t n = 0, i = first; n < frames_out; n++, i += k) {
            const __m128d frame = _mm_set_pd(right[i], left[i]);
            _mm_storeu_pd(staging + 2 * n, _mm_add_pd(frame, _mm_loadu_pd(overlap + 2 * n)));
        }
        for (int32_t t = 0, i = tail_first; t < tail_frames; t++, i += k) {
            _mm_storeu_pd(overlap + 2 * t, _mm_set_pd(right[i], left[i]));
        }
    } else {
        for (int32_t c = 0; c < ch; c++) {
            const double* w = work + static_cast<int64_t>(c) * f;
            for (int32_t n = 0, i = first; n < frames_out; n++, i += k) {
                staging[n * ch + c] = w[i] + overlap[n * ch + c];
            }
            for (int32_t t = 0, i = tail_first; t < tail_frames; t++, i += k) {
                overlap[t * ch + c] = w[i];
            }
        }
    }
    const int32_t next_offset = tail_first - h;
    phase_index = next_phase;
    decimation_offset = next_offset;
    fir_time += design.output_step * h;

    encode_frames(frames_out, staging);

    // Drop the history frames that no later window reaches.
    const int32_t passed = (fir_time - 1) / m;
    std::memmove(history, history + static_cast<int64_t>(passed) * ch,
                 sizeof(double) * static_cast<size_t>(history_frames - passed) * ch);
    history_frames -= passed;
    fir_time -= passed * m;
    block_input_frames = history_frames_needed() - history_frames;
    return frames * frame_bytes;
}
