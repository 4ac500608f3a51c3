/*
 * Reorders bit-reversed complex values in place with SSE2. The shared walk chooses pairs of 4 x 4
 * tiles, and the swap here exchanges and transposes them, optionally negating imaginary parts.
 */
#include "resample/fft/fft_bit_reverse.h"

#include <emmintrin.h>

#include "resample/fft/fft_bit_reverse_walk.h"

namespace {

// The SSE2 tile swap: one point per register.
[[gnu::always_inline]] inline void swap_tiles(double* x, double* y, const int32_t* o,
                                              int32_t j0, int32_t k0, bool conjugate) {
    double* x_rows[4];
    double* y_rows[4];
    __m128d tx[4][4];
    __m128d ty[4][4];
#pragma GCC unroll 4
    for (int32_t r = 0; r < 4; r++) {
        x_rows[r] = x + 2 * j0 + o[k0 + r];
        y_rows[r] = y + 2 * k0 + o[j0 + r];
    }
#pragma GCC unroll 4
    // Both tiles are loaded completely before any store, because on the diagonal they can be the
    // same memory.
    for (int32_t r = 0; r < 4; r++) {
#pragma GCC unroll 4
        for (int32_t c = 0; c < 4; c++) {
            tx[r][c] = _mm_loadu_pd(x_rows[r] + 2 * c);
            ty[r][c] = _mm_loadu_pd(y_rows[r] + 2 * c);
        }
    }
    // The high lane holds the imaginary part; XOR with -0.0 flips only its sign.
    __m128d sign = _mm_set_pd(conjugate ? -0.0 : 0.0, 0.0);
#pragma GCC unroll 4
    for (int32_t r = 0; r < 4; r++) {
#pragma GCC unroll 4
        for (int32_t c = 0; c < 4; c++) {
            _mm_storeu_pd(x_rows[r] + 2 * c, _mm_xor_pd(ty[c][r], sign));
            _mm_storeu_pd(y_rows[c] + 2 * r, _mm_xor_pd(tx[r][c], sign));
        }
    }
}

[[gnu::always_inline]] inline void permute(double* a, int32_t n, int32_t* o, bool conjugate) {
    walk_bit_reverse_tiles(a, n, o, conjugate,
                           [](double* x, double* y, const int32_t* offsets, int32_t j0,
                              int32_t k0, bool conj) { swap_tiles(x, y, offsets, j0, k0, conj); });
}

}  // namespace

// Length 64 yields 4 offsets, exactly one tile's worth; 32 would yield 2, too few for the tile's
// indexing.
void bit_reverse(double* a, int32_t n, int32_t* offsets) { permute(a, n, offsets, false); }

void bit_reverse_sse2(double* a, int32_t n, int32_t* offsets, bool conjugate) {
    permute(a, n, offsets, conjugate);
}
