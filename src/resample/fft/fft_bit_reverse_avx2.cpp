// The bit reversal with AVX2: two points per register, each tile transposed by exchanging
// register halves. Compiled with -mavx2 and used only where the processor has it
// (fft_stages_avx2.cpp); everything here is file-local.
#include <immintrin.h>

#include "resample/fft/fft_bit_reverse.h"
#include "resample/fft/fft_bit_reverse_walk.h"

namespace {

// Rows of four points as two registers each: h[r][0] = points 0, 1 and h[r][1] = points
// 2, 3 of row r. Column c of the tile is the low (c even) or high (c odd) half of
// h[.][c / 2].
struct TileRows {
    __m256d h[4][2];
};

[[gnu::always_inline]] inline void load_rows(TileRows* t, double* const* rows) {
#pragma GCC unroll 4
    for (int32_t r = 0; r < 4; r++) {
        t->h[r][0] = _mm256_loadu_pd(rows[r]);
        t->h[r][1] = _mm256_loadu_pd(rows[r] + 4);
    }
}

// Stores the transpose of t into rows: row c takes column c of t.
[[gnu::always_inline]] inline void store_transposed(double* const* rows, const TileRows& t,
                                                    __m256d sign) {
#pragma GCC unroll 2
    for (int32_t half = 0; half < 2; half++) {
        const __m256d low01 = _mm256_permute2f128_pd(t.h[0][half], t.h[1][half], 0x20);
        const __m256d low23 = _mm256_permute2f128_pd(t.h[2][half], t.h[3][half], 0x20);
        const __m256d high01 = _mm256_permute2f128_pd(t.h[0][half], t.h[1][half], 0x31);
        const __m256d high23 = _mm256_permute2f128_pd(t.h[2][half], t.h[3][half], 0x31);
        _mm256_storeu_pd(rows[2 * half], _mm256_xor_pd(low01, sign));
        _mm256_storeu_pd(rows[2 * half] + 4, _mm256_xor_pd(low23, sign));
        _mm256_storeu_pd(rows[2 * half + 1], _mm256_xor_pd(high01, sign));
        _mm256_storeu_pd(rows[2 * half + 1] + 4, _mm256_xor_pd(high23, sign));
    }
}

[[gnu::always_inline]] inline void swap_tiles(double* x, double* y, const int32_t* o,
                                              int32_t j0, int32_t k0, bool conjugate) {
    double* x_rows[4];
    double* y_rows[4];
#pragma GCC unroll 4
    for (int32_t r = 0; r < 4; r++) {
        x_rows[r] = x + 2 * j0 + o[k0 + r];
        y_rows[r] = y + 2 * k0 + o[j0 + r];
    }
    TileRows tx, ty;
    load_rows(&tx, x_rows);
    load_rows(&ty, y_rows);
    const __m256d sign = conjugate ? _mm256_set_pd(-0.0, 0.0, -0.0, 0.0) : _mm256_setzero_pd();
    store_transposed(x_rows, ty, sign);
    store_transposed(y_rows, tx, sign);
}

}  // namespace

void bit_reverse_avx2(double* a, int32_t n, int32_t* offsets, bool conjugate) {
    walk_bit_reverse_tiles(a, n, offsets, conjugate,
                           [](double* x, double* y, const int32_t* o, int32_t j0, int32_t k0,
                              bool conj) { swap_tiles(x, y, o, j0, k0, conj); });
}
