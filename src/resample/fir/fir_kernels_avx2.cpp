// The FIR loops with AVX2 and FMA, compiled for them and used only where the processor has
// both (fir_kernels_select.cpp). A mono window is contiguous, so four taps go in one
// register; a stereo window holds both channels of a frame side by side, so one register
// carries two taps of both channels, against the two coefficients each repeated twice
// (FirTables::paired_rows).
// Everything here is file-local, so no function compiled with these instructions can be
// picked by the linker for a caller elsewhere.
#include <immintrin.h>

#include "resample/fir/fir_kernels.h"

namespace {

// A positive Taps is a compile-time constant, which lets the loops below unroll completely; 0
// stands for the run-time count. A fixed variant ignores fir.taps and also uses Taps as the row
// stride, so it must run on tables of exactly that tap count.
template <int32_t Taps>
[[gnu::always_inline]] inline int32_t taps_of(const FirTables& fir) {
    return Taps > 0 ? Taps : fir.taps;
}

// Folds (a, b, c, d) to (a + c, b + d). For stereo sums, laid out left, right, left, right, this
// adds within each channel and keeps the two apart.
[[gnu::always_inline]] inline __m128d half_sum(__m256d v) {
    return _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
}

// The sum of row[t] x x[t] over `taps` contiguous values.
template <int32_t Taps>
[[gnu::always_inline]] inline double contiguous_dot(const double* row, const double* x,
                                                    int32_t taps) {
    // Two accumulators form independent chains, so one multiply-add need not wait for the one just
    // before it. The tail is taken in steps of 4, 2 and 1: 13 taps go as 8 + 4 + 1, and 7 taps as
    // 4 + 2 + 1.
    __m256d first = _mm256_setzero_pd();
    __m256d second = _mm256_setzero_pd();
    int32_t t = 0;
#pragma GCC unroll 4
    for (; t + 8 <= taps; t += 8) {
        first = _mm256_fmadd_pd(_mm256_loadu_pd(row + t), _mm256_loadu_pd(x + t), first);
        second = _mm256_fmadd_pd(_mm256_loadu_pd(row + t + 4), _mm256_loadu_pd(x + t + 4), second);
    }
    // At most 7 taps are left here, so one test per step size is enough.
    if (t + 4 <= taps) {
        first = _mm256_fmadd_pd(_mm256_loadu_pd(row + t), _mm256_loadu_pd(x + t), first);
        t += 4;
    }
    __m128d pair = half_sum(_mm256_add_pd(first, second));
    if (t + 2 <= taps) {
        pair = _mm_fmadd_pd(_mm_loadu_pd(row + t), _mm_loadu_pd(x + t), pair);
        t += 2;
    }
    __m128d sum = _mm_add_sd(pair, _mm_unpackhi_pd(pair, pair));
    // Loads a single value from each side, so nothing is read beyond the last tap of the row or
    // the window.
    if (t < taps) sum = _mm_fmadd_sd(_mm_load_sd(row + t), _mm_load_sd(x + t), sum);
    return _mm_cvtsd_f64(sum);
}

// The channel count and output stride stay unnamed: one channel needs neither, but the signature
// must match UpsamplerFir.
template <int32_t Taps>
int32_t upsampler_mono(const FirTables& fir, const double* window, int32_t, int32_t phase,
                       int32_t count, double* outputs, int64_t) {
    const int32_t taps = taps_of<Taps>(fir);
    for (int32_t j = 0; j < count; j++) {
        // The product is formed in 64 bits, so a large table cannot overflow int32.
        const double* row = fir.rows + static_cast<int64_t>(fir.phase_table[phase]) * taps;
        outputs[j] = contiguous_dot<Taps>(row, window, taps);
        // The step belongs to the output just written, so it is read before phase moves on. From
        // 44100 to 48000 Hz the first rows are 0, 111, 62 and 13, and the window moves one sample
        // after the first and fourth outputs, staying put in between.
        window += fir.advance_table[phase];
        if (++phase == fir.table_length) phase = 0;
    }
    return phase;
}

template <int32_t Taps>
int32_t upsampler_stereo(const FirTables& fir, const double* window, int32_t, int32_t phase,
                         int32_t count, double* outputs, int64_t output_stride) {
    const int32_t taps = taps_of<Taps>(fir);
    double* left = outputs;
    double* right = outputs + output_stride;
    for (int32_t j = 0; j < count; j++) {
        // Each coefficient is stored twice, so rows lie 2 x taps apart: with 5 taps, row 3 starts
        // at element 30.
        const double* row =
            fir.paired_rows + static_cast<int64_t>(fir.phase_table[phase]) * 2 * taps;
        __m256d first = _mm256_setzero_pd();
        __m256d second = _mm256_setzero_pd();
        int32_t t = 0;
#pragma GCC unroll 8
        for (; t + 4 <= taps; t += 4) {
            // (c0, c0, c1, c1) and (c2, c2, c3, c3) against frames t, t+1 and t+2, t+3.
            first = _mm256_fmadd_pd(_mm256_loadu_pd(row + 2 * t), _mm256_loadu_pd(window + 2 * t),
                                    first);
            second = _mm256_fmadd_pd(_mm256_loadu_pd(row + 2 * t + 4),
                                     _mm256_loadu_pd(window + 2 * t + 4), second);
        }
        // One register covers two whole frames. With 7 taps the loop takes frames 0 to 3, this
        // step 4 and 5, and the 128-bit step below frame 6.
        if (t + 2 <= taps) {
            first = _mm256_fmadd_pd(_mm256_loadu_pd(row + 2 * t), _mm256_loadu_pd(window + 2 * t),
                                    first);
            t += 2;
        }
        __m128d sum = half_sum(_mm256_add_pd(first, second));
        if (t < taps) {
            sum = _mm_fmadd_pd(_mm_loadu_pd(row + 2 * t), _mm_loadu_pd(window + 2 * t), sum);
        }
        // The low half is the left sum and the high half the right one; they go to separate output
        // runs, output_stride apart.
        _mm_store_sd(left + j, sum);
        _mm_storeh_pd(right + j, sum);
        // The step counts interleaved samples, so the table must have been filled for two
        // channels: a step of 2 keeps the window on a left sample.
        window += fir.advance_table[phase];
        if (++phase == fir.table_length) phase = 0;
    }
    return phase;
}

// The position decides how many outputs there are, not a count. The last window may start at end -
// 1, so samples must be readable up to element end + taps - 2. With start >= end nothing is
// written, the phase stays and the answer is 0.
template <int32_t Taps>
int32_t downsampler_one(const FirTables& fir, const double* samples, int32_t start, int32_t end,
                        int32_t* phase, double* outputs, int32_t output_stride) {
    const int32_t taps = taps_of<Taps>(fir);
    int32_t p = *phase;
    int32_t n = 0;
    for (int32_t pos = start; pos < end; n++) {
        const double* row = fir.rows + static_cast<int64_t>(fir.phase_table[p]) * taps;
        outputs[static_cast<int64_t>(n) * output_stride] =
            contiguous_dot<Taps>(row, samples + pos, taps);
        // From 48000 to 44100 Hz there are 49 phases and a step of 160: output 0 uses row 0 and
        // moves 4 samples (196 on the grid), so output 1 uses row 196 - 160 = 36.
        pos += fir.advance_table[p];
        if (++p == fir.table_length) p = 0;
    }
    *phase = p;
    return n;
}

// Both channels of a stereo pair at once: the row and the window's step are looked up once
// for the two sums, each computed exactly as downsampler_one computes it.
template <int32_t Taps>
int32_t downsampler_pair(const FirTables& fir, const double* left, const double* right,
                         int32_t start, int32_t end, int32_t* phase, double* frames) {
    // Each channel is contiguous here, so the plain rows serve and paired_rows is not read.
    const int32_t taps = taps_of<Taps>(fir);
    int32_t p = *phase;
    int32_t n = 0;
    for (int32_t pos = start; pos < end; n++) {
        const double* row = fir.rows + static_cast<int64_t>(fir.phase_table[p]) * taps;
        frames[2 * n] = contiguous_dot<Taps>(row, left + pos, taps);
        frames[2 * n + 1] = contiguous_dot<Taps>(row, right + pos, taps);
        pos += fir.advance_table[p];
        if (++p == fir.table_length) p = 0;
    }
    *phase = p;
    return n;
}

// Any channel count other than 1 or 2 answers nullptr, which the caller must check before use.
template <int32_t Taps>
UpsamplerFir upsampler_for(int32_t channels) {
    if (channels == 1) return upsampler_mono<Taps>;
    if (channels == 2) return upsampler_stereo<Taps>;
    return nullptr;
}

}  // namespace

// Turns the run-time tap count into a template argument. Each case label must equal its argument,
// because a fixed variant does not look at fir.taps; 9 taps, for instance, fall to the general
// loop.
UpsamplerFir upsampler_fir_avx2(int32_t taps, int32_t channels) {
    switch (taps) {
        case 2: return upsampler_for<2>(channels);
        case 5: return upsampler_for<5>(channels);
        case 6: return upsampler_for<6>(channels);
        case 7: return upsampler_for<7>(channels);
        case 8: return upsampler_for<8>(channels);
        case 10: return upsampler_for<10>(channels);
        case 13: return upsampler_for<13>(channels);
        case 17: return upsampler_for<17>(channels);
        case 19: return upsampler_for<19>(channels);
        case 24: return upsampler_for<24>(channels);
        case 34: return upsampler_for<34>(channels);
        default: return upsampler_for<0>(channels);
    }
}

// No channel count is needed: a call handles one channel, and its output stride can interleave the
// results.
DownsamplerFir downsampler_fir_avx2(int32_t taps) {
    switch (taps) {
        case 2: return downsampler_one<2>;
        case 5: return downsampler_one<5>;
        case 6: return downsampler_one<6>;
        case 7: return downsampler_one<7>;
        case 8: return downsampler_one<8>;
        case 10: return downsampler_one<10>;
        case 13: return downsampler_one<13>;
        case 17: return downsampler_one<17>;
        case 19: return downsampler_one<19>;
        case 24: return downsampler_one<24>;
        case 34: return downsampler_one<34>;
        default: return downsampler_one<0>;
    }
}

// Uses the same tap counts as downsampler_fir_avx2, so both pick the same contiguous_dot and agree
// bit for bit.
DownsamplerStereoFir downsampler_stereo_fir_avx2(int32_t taps) {
    switch (taps) {
        case 2: return downsampler_pair<2>;
        case 5: return downsampler_pair<5>;
        case 6: return downsampler_pair<6>;
        case 7: return downsampler_pair<7>;
        case 8: return downsampler_pair<8>;
        case 10: return downsampler_pair<10>;
        case 13: return downsampler_pair<13>;
        case 17: return downsampler_pair<17>;
        case 19: return downsampler_pair<19>;
        case 24: return downsampler_pair<24>;
        case 34: return downsampler_pair<34>;
        default: return downsampler_pair<0>;
    }
}
