// The order in which the bit reversal visits its tiles, shared by the SSE2 and the AVX2
// permutation; each supplies the swap of two 4 x 4 tiles.
//
// A complex index is (high a bits, one or two middle bits, low a bits), a = log2 m; the
// index with low bits j and high bits reverse(k) sits at 2j + o[k]. Its bit reverse has
// low bits k, high bits reverse(j) and the middle bits reversed.
//
// The swaps go by 4 x 4 tiles: X[r][c] at x + 2(j0 + c) + o[k0 + r] trades places with
// Y[c][r] at y + 2(k0 + r) + o[j0 + c]. Each tile row is four neighbouring points, so every
// cache line that is touched is used whole. When the two tiles are the same (j0 = k0,
// x = y) this is a transpose in place. Conjugating negates every imaginary part moved.
#pragma once

#include <cstdint>

// File-local in every includer: the AVX2 one is compiled for other instructions.
// Offsets o[j] (in doubles) of the complex index whose top bits are j reversed: with
// m entries and l = n/m, o[j] = reverse(j) x l. Returns m; l ends at 4m or 8m.
static inline int32_t build_bit_reverse_offsets(int32_t n, int32_t* o, int32_t* l_out) {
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

// swap(x, y, o, j0, k0, conjugate) trades the tiles as described above.
template <typename SwapTiles>
[[gnu::always_inline]] inline void walk_bit_reverse_tiles(double* a, int32_t n, int32_t* o,
                                                          bool conjugate, SwapTiles swap) {
    int32_t l = 0;
    int32_t m = build_bit_reverse_offsets(n, o, &l);
    int32_t mid = 2 * m;  // one step of the lowest middle bit, in doubles
    bool two_middle_bits = l == 8 * m;
    for (int32_t k0 = 0; k0 < m; k0 += 4) {
        for (int32_t j0 = 0; j0 < k0; j0 += 4) {
            swap(a, a, o, j0, k0, conjugate);
            if (two_middle_bits) {
                // Middle bits 01 and 10 trade places, 00 and 11 stay.
                swap(a + mid, a + 2 * mid, o, j0, k0, conjugate);
                swap(a + 2 * mid, a + mid, o, j0, k0, conjugate);
                swap(a + 3 * mid, a + 3 * mid, o, j0, k0, conjugate);
            } else {
                swap(a + mid, a + mid, o, j0, k0, conjugate);
            }
        }
        // The tiles on the diagonal pair with themselves.
        swap(a, a, o, k0, k0, conjugate);
        if (two_middle_bits) {
            swap(a + mid, a + 2 * mid, o, k0, k0, conjugate);
            swap(a + 3 * mid, a + 3 * mid, o, k0, k0, conjugate);
        } else {
            swap(a + mid, a + mid, o, k0, k0, conjugate);
        }
    }
}
