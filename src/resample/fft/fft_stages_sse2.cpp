// The complex-transform arithmetic with SSE2, one complex value per register: real part in
// the low lane, imaginary part in the high lane. Runs on every x86-64 processor.
#include "resample/fft/fft_stages.h"

#include <emmintrin.h>

#include "resample/fft/fft_bit_reverse.h"

namespace {

using V = __m128d;

// A twiddle factor w prepared for complex multiplication: (wr, wr) and (-wi, wi).
struct Twiddle {
    V re;
    V im;
};

[[gnu::always_inline]] inline V load(const double* p) { return _mm_loadu_pd(p); }
[[gnu::always_inline]] inline void store(double* p, V v) { _mm_storeu_pd(p, v); }
[[gnu::always_inline]] inline V add(V a, V b) { return _mm_add_pd(a, b); }
[[gnu::always_inline]] inline V sub(V a, V b) { return _mm_sub_pd(a, b); }
[[gnu::always_inline]] inline V scale(V a, double f) { return _mm_mul_pd(a, _mm_set1_pd(f)); }
[[gnu::always_inline]] inline V swap(V a) { return _mm_shuffle_pd(a, a, 1); }
[[gnu::always_inline]] inline V conjugate(V a) { return _mm_xor_pd(a, _mm_set_pd(-0.0, 0.0)); }
// i x = (-xi, xr)
[[gnu::always_inline]] inline V times_i(V a) { return _mm_xor_pd(swap(a), _mm_set_pd(0.0, -0.0)); }

[[gnu::always_inline]] inline Twiddle twiddle(double wr, double wi) {
    return {_mm_set1_pd(wr), _mm_set_pd(wi, -wi)};
}
[[gnu::always_inline]] inline V mul(V x, Twiddle w) {
    return add(_mm_mul_pd(x, w.re), _mm_mul_pd(swap(x), w.im));
}
// e^(i pi/4) x and e^(3i pi/4) x, with c4 = cos(pi/4).
[[gnu::always_inline]] inline V times_w8(V x, double c4) { return scale(add(x, times_i(x)), c4); }
[[gnu::always_inline]] inline V times_w8_cubed(V x, double c4) { return scale(sub(times_i(x), x), c4); }

// A table group (c1, s1, c3, s3) read as W^j, W^3j for point j, and the same group read
// for the mirrored point Q - j of a quarter of Q points, where W^(Q-j) = i conj(W^j) and
// W^(3(Q-j)) = -i conj(W^3j).
[[gnu::always_inline]] inline Twiddle direct1(const double* g) { return twiddle(g[0], g[1]); }
[[gnu::always_inline]] inline Twiddle direct3(const double* g) { return twiddle(g[2], g[3]); }
[[gnu::always_inline]] inline Twiddle mirrored1(const double* g) { return twiddle(g[1], g[0]); }
[[gnu::always_inline]] inline Twiddle mirrored3(const double* g) { return twiddle(-g[3], -g[2]); }

// The four twiddles above of a group held as v1 = (c1, s1) and v3 = (c3, s3): shuffles and
// sign flips of two registers instead of eight scalar loads.
struct GroupTwiddles {
    Twiddle direct1, direct3, mirrored1, mirrored3;
};
[[gnu::always_inline]] inline GroupTwiddles group_twiddles(V v1, V v3) {
    V c1 = _mm_unpacklo_pd(v1, v1), s1 = _mm_unpackhi_pd(v1, v1);
    V c3 = _mm_unpacklo_pd(v3, v3), s3 = _mm_unpackhi_pd(v3, v3);
    V negate_low = _mm_set_pd(0.0, -0.0);
    V negate_high = _mm_set_pd(-0.0, 0.0);
    return {{c1, _mm_xor_pd(s1, negate_low)},
            {c3, _mm_xor_pd(s3, negate_low)},
            {s1, _mm_xor_pd(c1, negate_low)},
            {_mm_xor_pd(s3, _mm_set1_pd(-0.0)), _mm_xor_pd(c3, negate_high)}};
}
[[gnu::always_inline]] inline GroupTwiddles group_twiddles(const double* g) {
    return group_twiddles(load(g), load(g + 2));
}

// ---------------------------------------------------------------------------------------
// Butterflies on point o (in doubles) of the four quarters q[0..3].

[[gnu::always_inline]] inline void butterfly1(double* q0, double* q1, double* q2, double* q3,
                                              Twiddle w1, Twiddle w3, bool conjugated = false) {
    V z0 = load(q0), z1 = load(q1), z2 = load(q2), z3 = load(q3);
    if (conjugated) {
        z0 = conjugate(z0);
        z1 = conjugate(z1);
        z2 = conjugate(z2);
        z3 = conjugate(z3);
    }
    V x0 = add(z0, z2), x1 = sub(z0, z2), x2 = add(z1, z3), x3 = times_i(sub(z1, z3));
    store(q0, add(x0, x2));
    store(q1, sub(x0, x2));
    store(q2, mul(add(x1, x3), w1));
    store(q3, mul(sub(x1, x3), w3));
}

[[gnu::always_inline]] inline void butterfly1_plain(double* q0, double* q1, double* q2,
                                                    double* q3, bool conjugated = false) {
    V z0 = load(q0), z1 = load(q1), z2 = load(q2), z3 = load(q3);
    if (conjugated) {
        z0 = conjugate(z0);
        z1 = conjugate(z1);
        z2 = conjugate(z2);
        z3 = conjugate(z3);
    }
    V x0 = add(z0, z2), x1 = sub(z0, z2), x2 = add(z1, z3), x3 = times_i(sub(z1, z3));
    store(q0, add(x0, x2));
    store(q1, sub(x0, x2));
    store(q2, add(x1, x3));
    store(q3, sub(x1, x3));
}

// Type 2: lo twiddles e^(i pi m/P), e^(3i pi m/P) at the point m, hi ones at m + P/4.
[[gnu::always_inline]] inline void butterfly2(double* q0, double* q1, double* q2, double* q3,
                                              Twiddle lo1, Twiddle hi1, Twiddle lo3,
                                              Twiddle hi3) {
    V z0 = load(q0), z1 = load(q1), iz2 = times_i(load(q2)), iz3 = times_i(load(q3));
    V alo = mul(add(z0, iz2), lo1), ahi = mul(add(z1, iz3), hi1);
    V blo = mul(sub(z0, iz2), lo3), bhi = mul(sub(z1, iz3), hi3);
    store(q0, add(alo, ahi));
    store(q1, sub(alo, ahi));
    store(q2, add(blo, bhi));
    store(q3, sub(blo, bhi));
}

[[gnu::always_inline]] inline void butterfly2_first(double* q0, double* q1, double* q2,
                                                    double* q3, double c4) {
    V z0 = load(q0), z1 = load(q1), iz2 = times_i(load(q2)), iz3 = times_i(load(q3));
    V alo = add(z0, iz2), ahi = times_w8(add(z1, iz3), c4);
    V blo = sub(z0, iz2), bhi = times_w8_cubed(sub(z1, iz3), c4);
    store(q0, add(alo, ahi));
    store(q1, sub(alo, ahi));
    store(q2, add(blo, bhi));
    store(q3, sub(blo, bhi));
}

// ---------------------------------------------------------------------------------------
// Stages.

[[gnu::always_inline]] inline void first_stage_body(double* a, int32_t n, const double* w,
                                                    bool conjugated) {
    int32_t qd = n / 4;        // doubles per quarter
    int32_t half = qd / 4;     // Q/2 with Q = points per quarter
    double* q0 = a;
    double* q1 = a + qd;
    double* q2 = a + 2 * qd;
    double* q3 = a + 3 * qd;
    double c4 = w[1];
    butterfly1_plain(q0, q1, q2, q3, conjugated);
    butterfly1(q0 + qd / 2, q1 + qd / 2, q2 + qd / 2, q3 + qd / 2, twiddle(c4, c4),
               twiddle(-c4, c4), conjugated);
    // The table holds W^j for even j only; W^j for odd j lies halfway between W^(j-1) and
    // W^(j+1): their sum times 0.5 / cos(half the angle between them).
    V one = _mm_set_pd(0.0, 1.0);
    for (int32_t j = 1; j < half; j++) {
        GroupTwiddles t;
        if (j % 2 == 0) {
            t = group_twiddles(w + 2 * j);
        } else {
            V lower1 = j > 1 ? load(w + 2 * j - 2) : one;
            V lower3 = j > 1 ? load(w + 2 * j) : one;
            V upper1 = j + 1 < half ? load(w + 2 * j + 2) : _mm_set_pd(c4, c4);
            V upper3 = j + 1 < half ? load(w + 2 * j + 4) : _mm_set_pd(c4, -c4);
            t = group_twiddles(_mm_mul_pd(add(lower1, upper1), _mm_set1_pd(w[2])),
                               _mm_mul_pd(add(lower3, upper3), _mm_set1_pd(w[3])));
        }
        int32_t o = 2 * j;
        int32_t m = qd - 2 * j;
        butterfly1(q0 + o, q1 + o, q2 + o, q3 + o, t.direct1, t.direct3, conjugated);
        butterfly1(q0 + m, q1 + m, q2 + m, q3 + m, t.mirrored1, t.mirrored3, conjugated);
    }
}

void first_stage(double* a, int32_t n, const double* w) { first_stage_body(a, n, w, false); }
void first_stage_conjugated(double* a, int32_t n, const double* w) {
    first_stage_body(a, n, w, true);
}

void stage_type1(double* a, int32_t length, const double* w) {
    int32_t qd = length / 4;
    int32_t half = qd / 4;
    double* q0 = a;
    double* q1 = a + qd;
    double* q2 = a + 2 * qd;
    double* q3 = a + 3 * qd;
    double c4 = w[1];
    butterfly1_plain(q0, q1, q2, q3);
    butterfly1(q0 + qd / 2, q1 + qd / 2, q2 + qd / 2, q3 + qd / 2, twiddle(c4, c4),
               twiddle(-c4, c4));
    for (int32_t j = 1; j < half; j++) {
        GroupTwiddles t = group_twiddles(w + 4 * j);
        int32_t o = 2 * j;
        int32_t m = qd - 2 * j;
        butterfly1(q0 + o, q1 + o, q2 + o, q3 + o, t.direct1, t.direct3);
        butterfly1(q0 + m, q1 + m, q2 + m, q3 + m, t.mirrored1, t.mirrored3);
    }
}

void stage_type2(double* a, int32_t length, const double* w) {
    int32_t qd = length / 4;
    int32_t points = qd / 2;
    double* q0 = a;
    double* q1 = a + qd;
    double* q2 = a + 2 * qd;
    double* q3 = a + 3 * qd;
    butterfly2_first(q0, q1, q2, q3, w[1]);
    for (int32_t j = 1; j < points; j++) {
        GroupTwiddles lo = group_twiddles(w + 4 * j);
        GroupTwiddles hi = group_twiddles(w + 4 * (points - j));
        int32_t o = 2 * j;
        butterfly2(q0 + o, q1 + o, q2 + o, q3 + o, lo.direct1, hi.mirrored1, lo.direct3,
                   hi.mirrored3);
    }
}

// ---------------------------------------------------------------------------------------
// Kernels on values held in registers, with their twiddles prepared once per finished block.

struct KernelTwiddles {
    double c4;
    Twiddle w8, w8_cubed;       // e^(i pi/4), e^(3i pi/4)
    Twiddle k16_type1[2][2];    // W^j, W^3j for j = 1 and 3 (j = 2 is w8, w8_cubed)
    Twiddle k16_type2[3][4];    // lo1, hi1, lo3, hi3 for j = 1, 2, 3
    Twiddle k8_type2[4];        // lo1, hi1, lo3, hi3 for j = 1
};

void prepare_kernel_twiddles(KernelTwiddles* k, const double* w, int32_t nw) {
    double c4 = w[1];
    k->c4 = c4;
    k->w8 = twiddle(c4, c4);
    k->w8_cubed = twiddle(-c4, c4);
    if (nw >= 8) {
        // The 4-entry sub-table: cos(pi/8) and sin(pi/8) come from its neighbours 1 and
        // e^(i pi/4) by the same interpolation as in the first stage.
        const double* t = w + nw - 8;
        double c8 = (t[0] + t[1]) * t[2];
        double s8 = t[1] * t[2];
        k->k16_type1[0][0] = twiddle(c8, s8);
        k->k16_type1[0][1] = twiddle(s8, c8);
        k->k16_type1[1][0] = twiddle(s8, c8);
        k->k16_type1[1][1] = twiddle(-c8, -s8);
    }
    if (nw >= 16) {
        const double* g = w + nw - 16 + 4;
        k->k8_type2[0] = direct1(g);
        k->k8_type2[1] = mirrored1(g);
        k->k8_type2[2] = direct3(g);
        k->k8_type2[3] = mirrored3(g);
    }
    if (nw >= 32) {
        const double* t = w + nw - 32;
        for (int32_t j = 1; j < 4; j++) {
            const double* lo = t + 4 * j;
            const double* hi = t + 4 * (4 - j);
            k->k16_type2[j - 1][0] = direct1(lo);
            k->k16_type2[j - 1][1] = mirrored1(hi);
            k->k16_type2[j - 1][2] = direct3(lo);
            k->k16_type2[j - 1][3] = mirrored3(hi);
        }
    }
}

[[gnu::always_inline]] inline void block4_type1(V* z) {
    V x0 = add(z[0], z[2]), x1 = sub(z[0], z[2]);
    V x2 = add(z[1], z[3]), x3 = times_i(sub(z[1], z[3]));
    z[0] = add(x0, x2);
    z[1] = sub(x0, x2);
    z[2] = add(x1, x3);
    z[3] = sub(x1, x3);
}

[[gnu::always_inline]] inline void block4_type2(V* z, double c4) {
    V iz2 = times_i(z[2]), iz3 = times_i(z[3]);
    V alo = add(z[0], iz2), ahi = times_w8(add(z[1], iz3), c4);
    V blo = sub(z[0], iz2), bhi = times_w8_cubed(sub(z[1], iz3), c4);
    z[0] = add(alo, ahi);
    z[1] = sub(alo, ahi);
    z[2] = add(blo, bhi);
    z[3] = sub(blo, bhi);
}

[[gnu::always_inline]] inline void block2_type1(V* z) {
    V x0 = z[0];
    z[0] = add(x0, z[1]);
    z[1] = sub(x0, z[1]);
}

[[gnu::always_inline]] inline void block2_type2(V* z) {
    V x0 = z[0], x1 = times_i(z[1]);
    z[0] = add(x0, x1);
    z[1] = sub(x0, x1);
}

// One type 1 butterfly over registers z[j], z[j + q], z[j + 2q], z[j + 3q].
[[gnu::always_inline]] inline void reg_butterfly1(V* z, int32_t q, int32_t j, Twiddle w1,
                                                  Twiddle w3) {
    V x0 = add(z[j], z[j + 2 * q]), x1 = sub(z[j], z[j + 2 * q]);
    V x2 = add(z[j + q], z[j + 3 * q]), x3 = times_i(sub(z[j + q], z[j + 3 * q]));
    z[j] = add(x0, x2);
    z[j + q] = sub(x0, x2);
    z[j + 2 * q] = mul(add(x1, x3), w1);
    z[j + 3 * q] = mul(sub(x1, x3), w3);
}

[[gnu::always_inline]] inline void reg_butterfly1_plain(V* z, int32_t q) {
    V x0 = add(z[0], z[2 * q]), x1 = sub(z[0], z[2 * q]);
    V x2 = add(z[q], z[3 * q]), x3 = times_i(sub(z[q], z[3 * q]));
    z[0] = add(x0, x2);
    z[q] = sub(x0, x2);
    z[2 * q] = add(x1, x3);
    z[3 * q] = sub(x1, x3);
}

[[gnu::always_inline]] inline void reg_butterfly2(V* z, int32_t q, int32_t j, const Twiddle* t) {
    V iz2 = times_i(z[j + 2 * q]), iz3 = times_i(z[j + 3 * q]);
    V alo = mul(add(z[j], iz2), t[0]), ahi = mul(add(z[j + q], iz3), t[1]);
    V blo = mul(sub(z[j], iz2), t[2]), bhi = mul(sub(z[j + q], iz3), t[3]);
    z[j] = add(alo, ahi);
    z[j + q] = sub(alo, ahi);
    z[j + 2 * q] = add(blo, bhi);
    z[j + 3 * q] = sub(blo, bhi);
}

[[gnu::always_inline]] inline void reg_butterfly2_first(V* z, int32_t q, double c4) {
    V iz2 = times_i(z[2 * q]), iz3 = times_i(z[3 * q]);
    V alo = add(z[0], iz2), ahi = times_w8(add(z[q], iz3), c4);
    V blo = sub(z[0], iz2), bhi = times_w8_cubed(sub(z[q], iz3), c4);
    z[0] = add(alo, ahi);
    z[q] = sub(alo, ahi);
    z[2 * q] = add(blo, bhi);
    z[3 * q] = sub(blo, bhi);
}

[[gnu::always_inline]] inline void load_points(V* z, const double* a, int32_t count) {
#pragma GCC unroll 16
    for (int32_t m = 0; m < count; m++) z[m] = load(a + 2 * m);
}
[[gnu::always_inline]] inline void store_points(double* a, const V* z, int32_t count) {
#pragma GCC unroll 16
    for (int32_t m = 0; m < count; m++) store(a + 2 * m, z[m]);
}

void kernel16_type1(double* a, const KernelTwiddles& k) {
    V z[16];
    load_points(z, a, 16);
    reg_butterfly1_plain(z, 4);
    reg_butterfly1(z, 4, 1, k.k16_type1[0][0], k.k16_type1[0][1]);
    reg_butterfly1(z, 4, 2, k.w8, k.w8_cubed);
    reg_butterfly1(z, 4, 3, k.k16_type1[1][0], k.k16_type1[1][1]);
    block4_type1(z);
    block4_type2(z + 4, k.c4);
    block4_type1(z + 8);
    block4_type1(z + 12);
    store_points(a, z, 16);
}

void kernel16_type2(double* a, const KernelTwiddles& k) {
    V z[16];
    load_points(z, a, 16);
    reg_butterfly2_first(z, 4, k.c4);
    for (int32_t j = 1; j < 4; j++) reg_butterfly2(z, 4, j, k.k16_type2[j - 1]);
    block4_type1(z);
    block4_type2(z + 4, k.c4);
    block4_type1(z + 8);
    block4_type2(z + 12, k.c4);
    store_points(a, z, 16);
}

void kernel8_type1(double* a, const KernelTwiddles& k) {
    V z[8];
    load_points(z, a, 8);
    reg_butterfly1_plain(z, 2);
    reg_butterfly1(z, 2, 1, k.w8, k.w8_cubed);
    block2_type1(z);
    block2_type2(z + 2);
    block2_type1(z + 4);
    block2_type1(z + 6);
    store_points(a, z, 8);
}

void kernel8_type2(double* a, const KernelTwiddles& k) {
    V z[8];
    load_points(z, a, 8);
    reg_butterfly2_first(z, 2, k.c4);
    reg_butterfly2(z, 2, 1, k.k8_type2);
    block2_type1(z);
    block2_type2(z + 2);
    block2_type1(z + 4);
    block2_type2(z + 6);
    store_points(a, z, 8);
}

void finish_level(double* a, int32_t length, int32_t type, const double* w, int32_t nw,
                  const KernelTwiddles& k) {
    if (length == 32) {
        if (type == 1) {
            kernel16_type1(a, k);
        } else {
            kernel16_type2(a, k);
        }
        return;
    }
    if (length == 16) {
        if (type == 1) {
            kernel8_type1(a, k);
        } else {
            kernel8_type2(a, k);
        }
        return;
    }
    if (type == 1) {
        stage_type1(a, length, w + nw - length / 2);
    } else {
        stage_type2(a, length, w + nw - length);
    }
    int32_t quarter = length / 4;
    for (int32_t q = 0; q < 4; q++) {
        finish_level(a + q * quarter, quarter, quarter_type(type, q), w, nw, k);
    }
}

void finish_block(double* a, int32_t length, int32_t type, const double* w, int32_t nw) {
    KernelTwiddles k;
    prepare_kernel_twiddles(&k, w, nw);
    finish_level(a, length, type, w, nw, k);
}

// ---------------------------------------------------------------------------------------
// Split passes: for j = 2, 4, ... below n/2 and k = n - j, with x = z_j - conj(z_k) and
// the split weight w = (0.5 - 0.5 sin(pi j/n), 0.5 cos(pi j/n)), y = w x (forward) or
// conj(w) x (backward); then z_j -= y and z_k += conj(y).
//
// Two neighbouring pairs go at once with real and imaginary parts in separate registers
// (points j and j + 2, and their partners k and k - 2): no shuffles inside the arithmetic.
// Every product and sum is the one the one-pair form computes, so the results are the same
// to the bit.

// Two complex values in split form: the real parts of both in re, the imaginary in im.
struct Pair {
    V re;
    V im;
};

[[gnu::always_inline]] inline Pair load_pair(const double* first, const double* second) {
    V a = load(first), b = load(second);
    return {_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b)};
}
[[gnu::always_inline]] inline void store_pair(double* first, double* second, Pair p) {
    store(first, _mm_unpacklo_pd(p.re, p.im));
    store(second, _mm_unpackhi_pd(p.re, p.im));
}
// x w, as mul() computes it lane by lane.
[[gnu::always_inline]] inline Pair mul_pair(Pair x, Pair w) {
    return {sub(_mm_mul_pd(x.re, w.re), _mm_mul_pd(x.im, w.im)),
            add(_mm_mul_pd(x.im, w.re), _mm_mul_pd(x.re, w.im))};
}

// The split weights of the pairs at kk0 and kk1 in the table c; conj(w) for backward.
[[gnu::always_inline]] inline Pair split_weights(const double* c, int32_t nc, int32_t kk0,
                                                 int32_t kk1, bool backward) {
    V half = _mm_set1_pd(0.5);
    V wr = sub(half, _mm_set_pd(c[nc - kk1], c[nc - kk0]));
    V wi = _mm_set_pd(c[kk1], c[kk0]);
    if (backward) wi = _mm_xor_pd(wi, _mm_set1_pd(-0.0));
    return {wr, wi};
}

// zj - conj(zk) times w, and the updated zj and zk.
[[gnu::always_inline]] inline void split_update(Pair* zj, Pair* zk, Pair w) {
    Pair x = {sub(zj->re, zk->re), add(zj->im, zk->im)};
    Pair y = mul_pair(x, w);
    zj->re = sub(zj->re, y.re);
    zj->im = sub(zj->im, y.im);
    zk->re = add(zk->re, y.re);
    zk->im = sub(zk->im, y.im);
}

[[gnu::always_inline]] inline void split_one(double* a, int32_t j, int32_t k, double wr,
                                             double wi) {
    V zj = load(a + j), zk = load(a + k);
    V y = mul(sub(zj, conjugate(zk)), twiddle(wr, wi));
    store(a + j, sub(zj, y));
    store(a + k, add(zk, conjugate(y)));
}

[[gnu::always_inline]] inline void split_body(double* a, int32_t n, int32_t nc, const double* c,
                                              bool backward) {
    int32_t m = n / 2;
    int32_t step = 2 * nc / m;
    int32_t kk = 0;
    int32_t j = 2;
    for (; j + 2 < m; j += 4) {
        int32_t k = n - j;
        Pair w = split_weights(c, nc, kk + step, kk + 2 * step, backward);
        kk += 2 * step;
        Pair zj = load_pair(a + j, a + j + 2);
        Pair zk = load_pair(a + k, a + k - 2);
        split_update(&zj, &zk, w);
        store_pair(a + j, a + j + 2, zj);
        store_pair(a + k, a + k - 2, zk);
    }
    if (j < m) {
        kk += step;
        split_one(a, j, n - j, 0.5 - c[nc - kk], backward ? -c[kk] : c[kk]);
    }
}

void split_forward(double* a, int32_t n, int32_t nc, const double* c) {
    split_body(a, n, nc, c, false);
}
void split_backward(double* a, int32_t n, int32_t nc, const double* c) {
    split_body(a, n, nc, c, true);
}

// The forward split, the product with the spectrum h and the backward split, two pairs of
// bins at a time while they are in registers.
void split_multiply_split(double* a, int32_t n, int32_t nc, const double* c, const double* h) {
    int32_t m = n / 2;
    int32_t step = 2 * nc / m;
    int32_t kk = 0;
    int32_t j = 2;
    for (; j + 2 < m; j += 4) {
        int32_t k = n - j;
        Pair w = split_weights(c, nc, kk + step, kk + 2 * step, false);
        kk += 2 * step;
        Pair zj = load_pair(a + j, a + j + 2);
        Pair zk = load_pair(a + k, a + k - 2);
        split_update(&zj, &zk, w);
        zj = mul_pair(zj, load_pair(h + j, h + j + 2));
        zk = mul_pair(zk, load_pair(h + k, h + k - 2));
        split_update(&zj, &zk, {w.re, _mm_xor_pd(w.im, _mm_set1_pd(-0.0))});
        store_pair(a + j, a + j + 2, zj);
        store_pair(a + k, a + k - 2, zk);
    }
    if (j < m) {
        int32_t k = n - j;
        kk += step;
        double wr = 0.5 - c[nc - kk];
        double wi = c[kk];
        V zj = load(a + j), zk = load(a + k);
        V y = mul(sub(zj, conjugate(zk)), twiddle(wr, wi));
        zj = mul(sub(zj, y), twiddle(h[j], h[j + 1]));
        zk = mul(add(zk, conjugate(y)), twiddle(h[k], h[k + 1]));
        y = mul(sub(zj, conjugate(zk)), twiddle(wr, -wi));
        store(a + j, sub(zj, y));
        store(a + k, add(zk, conjugate(y)));
    }
}

}  // namespace

// Convolutions with these stages permute their bins (no adjoint stages here).
extern const FftStages fft_stages_sse2 = {
    first_stage,  first_stage_conjugated, stage_type1,    stage_type2,
    finish_block, split_forward,          split_backward, split_multiply_split,
    nullptr,      nullptr,                nullptr,        nullptr,
    nullptr,      nullptr,                bit_reverse_sse2,
};
