#include "resample/fft_bit_reverse.h"

#include <emmintrin.h>

namespace {

// Offsets o[j] (in doubles) of the complex index whose top bits are j reversed: with
// m entries and l = n/m, o[j] = reverse(j) x l. Returns m; l ends at 4m or 8m.
int32_t build_offsets(int32_t n, int32_t* o, int32_t* l_out) {
    o[0] = 0;
    int32_t l = n;
    int32_t m = 1;
    while (8 * m < l) {
        l /= 2;
        for (int32_t j = 0; j < m; j++) o[m + j] = o[j] + l;
        m *= 2;
    }
    *l_out = l;
    return m;
}

// A complex index is (high a bits, one or two middle bits, low a bits), a = log2 m; the
// index with low bits j and high bits reverse(k) sits at 2j + o[k]. Its bit reverse has
// low bits k, high bits reverse(j) and the middle bits reversed.
//
// The swaps go by 4 x 4 tiles: X[r][c] at x + 2(j0 + c) + o[k0 + r] trades places with
// Y[c][r] at y + 2(k0 + r) + o[j0 + c]. Each tile row is four neighbouring points, so every
// cache line that is touched is used whole. When the two tiles are the same (j0 = k0,
// x = y) this is a transpose in place. Conjugating negates every imaginary part moved.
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
    for (int32_t r = 0; r < 4; r++) {
#pragma GCC unroll 4
        for (int32_t c = 0; c < 4; c++) {
            tx[r][c] = _mm_loadu_pd(x_rows[r] + 2 * c);
            ty[r][c] = _mm_loadu_pd(y_rows[r] + 2 * c);
        }
    }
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
    int32_t l = 0;
    int32_t m = build_offsets(n, o, &l);
    int32_t mid = 2 * m;  // one step of the lowest middle bit, in doubles
    bool two_middle_bits = l == 8 * m;
    for (int32_t k0 = 0; k0 < m; k0 += 4) {
        for (int32_t j0 = 0; j0 < k0; j0 += 4) {
            swap_tiles(a, a, o, j0, k0, conjugate);
            if (two_middle_bits) {
                // Middle bits 01 and 10 trade places, 00 and 11 stay.
                swap_tiles(a + mid, a + 2 * mid, o, j0, k0, conjugate);
                swap_tiles(a + 2 * mid, a + mid, o, j0, k0, conjugate);
                swap_tiles(a + 3 * mid, a + 3 * mid, o, j0, k0, conjugate);
            } else {
                swap_tiles(a + mid, a + mid, o, j0, k0, conjugate);
            }
        }
        // The tiles on the diagonal pair with themselves.
        swap_tiles(a, a, o, k0, k0, conjugate);
        if (two_middle_bits) {
            swap_tiles(a + mid, a + 2 * mid, o, k0, k0, conjugate);
            swap_tiles(a + 3 * mid, a + 3 * mid, o, k0, k0, conjugate);
        } else {
            swap_tiles(a + mid, a + mid, o, k0, k0, conjugate);
        }
    }
}

}  // namespace

void bit_reverse(double* a, int32_t n, int32_t* offsets) { permute(a, n, offsets, false); }

void bit_reverse_conjugate(double* a, int32_t n, int32_t* offsets) {
    permute(a, n, offsets, true);
}
