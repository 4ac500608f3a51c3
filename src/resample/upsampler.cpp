#include "resample/upsampler.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "resample/aligned_arrays.h"
#include "resample/block_convolution.h"
#include "resample/filter_design.h"

Upsampler::Upsampler(int32_t input_rate, int32_t output_rate, int32_t input_float,
                     int32_t output_float, int32_t input_bits, int32_t output_bits,
                     int32_t channels, int32_t quality)
    : Resampler_base(input_rate, output_rate, input_float, output_float, input_bits, output_bits,
                     channels, quality) {
    ResamplerPreset preset{attenuation_db, max_transition_hz, base_filter_length};
    ResamplerDesign d = design_upsampler(input_rate, output_rate, preset);
    rate_gcd = d.rate_gcd;
    stage_factor = d.stage_factor;
    common_rate = d.common_rate;
    intermediate_rate = d.intermediate_rate;
    fir_length = d.fir_length;
    fir_taps = d.fir_taps;
    phase_count = d.phase_count;
    fft_filter_length = d.fft_filter_length;
    fft_length = d.fft_length;
    fft_base_length = base_filter_length;
    block_length = d.block_length;
    output_step = d.output_step;

    const int64_t table_entries = static_cast<int64_t>(phase_count) * stage_factor;
    const int64_t block_frames = block_length / stage_factor + 1;
    fir_rows = allocate_doubles(static_cast<int64_t>(phase_count) * fir_taps);
    if (channels == 2) fir_paired_rows = allocate_doubles(2LL * phase_count * fir_taps);
    filter_spectrum = allocate_doubles(fft_length);
    phase_table = allocate_int32s(table_entries);
    advance_table = allocate_int32s(table_entries);
    fft_work = allocate_int32s(fft_work_length(fft_length));
    fft_table = allocate_doubles(fft_length / 2);
    if (convolution_table_supported(fft_length)) {
        convolution_table = allocate_doubles(convolution_table_length(fft_length));
    }
    history = allocate_doubles(static_cast<int64_t>(fir_taps + block_length) * channels);
    staging = allocate_doubles(block_frames * channels);
    overlap = allocate_doubles(block_frames * channels);
    work = allocate_doubles(static_cast<int64_t>(fft_length) * channels);
    fir_kernel = select_upsampler_fir(fir_taps, channels);
    if (!allocated()) return;

    fill_fir_coefficients(fir_rows, d);
    if (fir_paired_rows) {
        fill_paired_rows(fir_rows, static_cast<int64_t>(phase_count) * fir_taps, fir_paired_rows);
    }
    fill_filter_spectrum(filter_spectrum, d, fft_work, fft_table);
    if (convolution_table != nullptr &&
        !build_convolution_table(filter_spectrum, fft_length, fft_work, fft_table,
                                 convolution_table)) {
        free_aligned(convolution_table);
        convolution_table = nullptr;
    }
    fill_upsampler_phase_tables(phase_table, advance_table, d, channels);

    // Leading silence in place of the FIR stage's look-ahead; the FFT stage's delay is
    // dropped at the output.
    history_frames = d.leading_silence_frames;
    fir_time = 0;
    phase_index = 0;
    decimation_offset = 0;
    discard_samples = d.discard_frames * channels;
}

Upsampler::~Upsampler() {
    free_aligned(fir_rows);
    free_aligned(fir_paired_rows);
    free_aligned(filter_spectrum);
    free_aligned(phase_table);
    free_aligned(advance_table);
    free_aligned(fft_work);
    free_aligned(fft_table);
    free_aligned(convolution_table);
    free_aligned(history);
    free_aligned(staging);
    free_aligned(overlap);
    free_aligned(work);
}

bool Upsampler::allocated() const {
    return fir_rows && (channels != 2 || fir_paired_rows) && filter_spectrum && phase_table &&
           advance_table && fft_work && fft_table &&
           history && staging && overlap && work;
}

int32_t Upsampler::process(const uint8_t* data, int32_t available, bool finish) {
    const int32_t ch = channels;
    const int32_t k = stage_factor;
    const int32_t h = block_length;
    const int32_t frame_bytes = input_sample_bytes * ch;

    // The input frames the block's FIR windows need in history, and how many are new. The
    // usual count, H x in / R + 1 + fir_taps, falls one frame short for some designs when
    // fir_time is near M at the start of the block: then the last window's final nonzero
    // tap would read a frame not yet decoded. The frames up to that tap are always taken.
    const int32_t usual =
        static_cast<int32_t>(std::floor(static_cast<double>(h) * input_rate / intermediate_rate)) +
        1 + fir_taps;
    const int64_t last_tap_time =
        fir_time + static_cast<int64_t>(h - 1) * output_step + fir_length - 1;
    const int32_t need =
        std::max({usual, static_cast<int32_t>(last_tap_time / phase_count) + 1, history_frames});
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
    const int32_t first_frame = (fir_time + phase_count - 1) / phase_count;
    const FirTables fir{fir_rows, fir_paired_rows, phase_table, advance_table, phase_count * k,
                        fir_taps};
    const int32_t next_phase = fir_kernel(fir, history + static_cast<int64_t>(first_frame) * ch, ch,
                                          phase_index, h, work, fft_length);

    // FFT stage, then overlap-add of the previous block's tail and decimation by K, all
    // channels at once, frame by frame: output frame n takes filtered sample
    // decimation_offset + n x K of every channel, and the samples past the block from there
    // on in steps of K become the next tail.
    for (int32_t c = 0; c < ch; c++) {
        convolve_block(work + static_cast<int64_t>(c) * fft_length, h, filter_spectrum,
                       convolution_table, fft_length, fft_work, fft_table);
    }
    const int32_t first = decimation_offset;
    const int32_t frames_out = (h - first + k - 1) / k;
    const int32_t tail_first = first + frames_out * k;
    const int32_t tail_frames = (fft_length - tail_first + k - 1) / k;
    if (ch == 2) {
        const double* left = work;
        const double* right = work + fft_length;
        for (int32_t n = 0, i = first; n < frames_out; n++, i += k) {
            const __m128d frame = _mm_set_pd(right[i], left[i]);
            _mm_storeu_pd(staging + 2 * n, _mm_add_pd(frame, _mm_loadu_pd(overlap + 2 * n)));
        }
        for (int32_t m = 0, i = tail_first; m < tail_frames; m++, i += k) {
            _mm_storeu_pd(overlap + 2 * m, _mm_set_pd(right[i], left[i]));
        }
    } else {
        for (int32_t c = 0; c < ch; c++) {
            const double* w = work + static_cast<int64_t>(c) * fft_length;
            for (int32_t n = 0, i = first; n < frames_out; n++, i += k) {
                staging[n * ch + c] = w[i] + overlap[n * ch + c];
            }
            for (int32_t m = 0, i = tail_first; m < tail_frames; m++, i += k) {
                overlap[m * ch + c] = w[i];
            }
        }
    }
    const int32_t next_offset = tail_first - h;
    phase_index = next_phase;
    decimation_offset = next_offset;
    fir_time += output_step * h;

    encode_frames(frames_out, staging);

    // Drop the history frames that no later window reaches.
    const int32_t passed = (fir_time - 1) / phase_count;
    std::memmove(history, history + static_cast<int64_t>(passed) * ch,
                 sizeof(double) * static_cast<size_t>(history_frames - passed) * ch);
    history_frames -= passed;
    fir_time -= passed * phase_count;
    return frames * frame_bytes;
}
