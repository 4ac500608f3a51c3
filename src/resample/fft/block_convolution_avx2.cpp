// The spectrum product with AVX2 and FMA, two complex values per register; compiled for
// them and used only where the processor has both (block_convolution.cpp).
#include <immintrin.h>

#include "resample/fft/block_convolution.h"

void multiply_spectra_avx2(double* x, const double* h, int32_t n) {
    x[0] *= h[0];
    x[1] *= h[1];
    // (a, b) x (c, d) = (ac - bd, ad + bc) = (a, b) c -/+ (b d, a d).
    int32_t i = 2;
    for (; i + 4 <= n; i += 4) {
        __m256d ab = _mm256_loadu_pd(x + i);
        __m256d cd = _mm256_loadu_pd(h + i);
        __m256d bd_ad = _mm256_mul_pd(_mm256_permute_pd(ab, 0x5), _mm256_permute_pd(cd, 0xF));
        _mm256_storeu_pd(x + i, _mm256_fmaddsub_pd(ab, _mm256_permute_pd(cd, 0x0), bd_ad));
    }
    for (; i < n; i += 2) {
        double a = x[i], b = x[i + 1], c = h[i], d = h[i + 1];
        x[i] = a * c - b * d;
        x[i + 1] = a * d + b * c;
    }
}
