#include "resample/block_convolution.h"

#include <emmintrin.h>

#include <algorithm>

#include "resample/fft_stages.h"

void multiply_spectra_sse2(double* x, const double* h, int32_t n) {
    x[0] *= h[0];
    x[1] *= h[1];
    // (a, b) x (c, d) = (ac - bd, ad + bc): (a c, b c) plus (b d, a d) with the low lane negated.
    const __m128d negate_low = _mm_set_pd(0.0, -0.0);
    for (int32_t i = 2; i < n; i += 2) {
        __m128d ab = _mm_loadu_pd(x + i);
        __m128d cd = _mm_loadu_pd(h + i);
        __m128d ba = _mm_shuffle_pd(ab, ab, 1);
        __m128d ac_bc = _mm_mul_pd(ab, _mm_unpacklo_pd(cd, cd));
        __m128d bd_ad = _mm_mul_pd(ba, _mm_unpackhi_pd(cd, cd));
        _mm_storeu_pd(x + i, _mm_add_pd(ac_bc, _mm_xor_pd(bd_ad, negate_low)));
    }
}

void multiply_spectra(double* x, const double* h, int32_t n) {
    static void (*const chosen)(double*, const double*, int32_t) =
        fft_avx2_supported() ? multiply_spectra_avx2 : multiply_spectra_sse2;
    chosen(x, h, n);
}

void convolve_block(double* block, int32_t filled, const double* spectrum, int32_t fft_length,
                    int32_t* fft_work, double* fft_table) {
    std::fill(block + filled, block + fft_length, 0.0);
    convolve_using(fft_stages(), block, fft_length, spectrum, fft_work, fft_table);
}
