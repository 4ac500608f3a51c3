// The complex-transform arithmetic with AVX2 and FMA, two complex values per register:
// (re0, im0, re1, im1). Compiled with -mavx2 -mfma and used only where the processor has
// both (fft_stages_select.cpp). Everything here is file-local, so no function compiled with
// these instructions can be picked by the linker for a caller elsewhere.
#include "resample/fft/fft_stages.h"

#include <immintrin.h>

#include "resample/fft/fft_bit_reverse.h"

namespace {

using V = __m256d;

[[gnu::always_inline]] inline V load(const double* p) { return _mm256_loadu_pd(p); }
[[gnu::always_inline]] inline void store(double* p, V v) { _mm256_storeu_pd(p, v); }
[[gnu::always_inline]] inline V add(V a, V b) { return _mm256_add_pd(a, b); }
[[gnu::always_inline]] inline V sub(V a, V b) { return _mm256_sub_pd(a, b); }
[[gnu::always_inline]] inline V mul_real(V a, V b) { return _mm256_mul_pd(a, b); }
[[gnu::always_inline]] inline V set(double re0, double im0, double re1, double im1) {
    return _mm256_set_pd(im1, re1, im0, re0);
}
// (re, im) -> (im, re) in both halves
[[gnu::always_inline]] inline V swap_parts(V a) { return _mm256_permute_pd(a, 0x5); }
// The two complex values trade places.
[[gnu::always_inline]] inline V swap_halves(V a) { return _mm256_permute2f128_pd(a, a, 0x01); }
[[gnu::always_inline]] inline V negate(V a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
[[gnu::always_inline]] inline V conjugate(V a) {
    return _mm256_xor_pd(a, set(0.0, -0.0, 0.0, -0.0));
}
// i x = (-xi, xr)
[[gnu::always_inline]] inline V times_i(V a) {
    return _mm256_xor_pd(swap_parts(a), set(-0.0, 0.0, -0.0, 0.0));
}
// Two twiddle factors prepared for complex multiplication: (wr0, wr0, wr1, wr1) and
// (wi0, wi0, wi1, wi1).
struct Twiddle {
    V re;
    V im;
};

[[gnu::always_inline]] inline Twiddle prepare(V w) {
    return {_mm256_movedup_pd(w), _mm256_permute_pd(w, 0xF)};
}
// Complex product of each value of x with the matching twiddle.
[[gnu::always_inline]] inline V mul(V x, Twiddle w) {
    return _mm256_fmaddsub_pd(x, w.re, mul_real(swap_parts(x), w.im));
}
// The same with the twiddle conjugated.
[[gnu::always_inline]] inline V mul_conjugate(V x, Twiddle w) {
    return _mm256_fmsubadd_pd(x, w.re, mul_real(swap_parts(x), w.im));
}
// (u, v) -> (u + v, u - v)
[[gnu::always_inline]] inline V sum_difference(V a) {
    return add(_mm256_xor_pd(a, set(0.0, 0.0, -0.0, -0.0)), swap_halves(a));
}
// -i x = (xi, -xr)
[[gnu::always_inline]] inline V times_minus_i(V a) {
    return _mm256_xor_pd(swap_parts(a), set(0.0, -0.0, 0.0, -0.0));
}
// (u, v) -> (u, i v), and its adjoint (u, v) -> (u, -i v)
[[gnu::always_inline]] inline V rotate_second(V a) { return _mm256_blend_pd(a, times_i(a), 0xC); }
[[gnu::always_inline]] inline V unrotate_second(V a) {
    return _mm256_blend_pd(a, times_minus_i(a), 0xC);
}

// Twiddle groups g(j) = (cos, sin of the angle of W^j, cos, sin of W^3j), as laid out in
// the table, loaded whole (for the kernels' constants). pair1/pair3 give W^j and W^3j for
// the points (j, j+1) from g(j) and g(j+1).
[[gnu::always_inline]] inline V pair1(V ga, V gb) { return _mm256_permute2f128_pd(ga, gb, 0x20); }
[[gnu::always_inline]] inline V pair3(V ga, V gb) { return _mm256_permute2f128_pd(ga, gb, 0x31); }
// Twiddles of the mirrored points (Q - j - 1, Q - j) of a quarter of Q points from those of
// (j, j+1): W^(Q-j) = i conj(W^j), W^(3(Q-j)) = -i conj(W^3j).
[[gnu::always_inline]] inline V mirror1(V w1) { return swap_parts(swap_halves(w1)); }
[[gnu::always_inline]] inline V mirror3(V w3) { return negate(swap_parts(swap_halves(w3))); }

// ---------------------------------------------------------------------------------------
// Twiddles of the stages, built from broadcast loads and blends: shuffles compete with the
// arithmetic for one execution port, loads and blends do not.

[[gnu::always_inline]] inline V broadcast(const double* p) { return _mm256_broadcast_sd(p); }
// (x, x, y, y) from the two broadcasts (x, x, x, x) and (y, y, y, y)
[[gnu::always_inline]] inline V join(V x, V y) { return _mm256_blend_pd(x, y, 0xC); }

// W for the points (j, j+1) from the (cos, sin) pairs p of W^j and q of W^(j+1).
[[gnu::always_inline]] inline Twiddle twiddle_pair(const double* p, const double* q) {
    return {join(broadcast(p), broadcast(q)), join(broadcast(p + 1), broadcast(q + 1))};
}
// The same pairs read for the mirrored points of a quarter of Q points: the twiddle of
// point Q - j is i conj(W^j) = (sin, cos) for W, and -i conj(W^3j) = -(sin, cos) for W^3;
// the callers apply that minus sign by swapping the operands of a subtraction.
[[gnu::always_inline]] inline Twiddle twiddle_pair_mirrored(const double* p, const double* q) {
    return {join(broadcast(p + 1), broadcast(q + 1)), join(broadcast(p), broadcast(q))};
}

// ---------------------------------------------------------------------------------------
// Butterflies on two consecutive points of each quarter q0..q3. With mirrored set, the W^3
// twiddle w3 holds -W^3 (twiddle_pair_mirrored).

// With upper_zero set, q2 and q3 are taken as zeros and not read.
[[gnu::always_inline]] inline void butterfly1(double* q0, double* q1, double* q2, double* q3,
                                              Twiddle w1, Twiddle w3, bool mirrored,
                                              bool conjugated, bool upper_zero = false) {
    V z0 = load(q0), z1 = load(q1);
    V z2 = upper_zero ? _mm256_setzero_pd() : load(q2);
    V z3 = upper_zero ? _mm256_setzero_pd() : load(q3);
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
    store(q3, mul(mirrored ? sub(x3, x1) : sub(x1, x3), w3));
}

// Type 2, with w1 = e^(i pi m/P) and w3 = e^(3i pi m/P) for the point m. The twiddles of
// the point m + P/4 are these times e^(i pi/4) and e^(3i pi/4), which are applied first.
[[gnu::always_inline]] inline void butterfly2(double* q0, double* q1, double* q2, double* q3,
                                              Twiddle w1, Twiddle w3, V c4) {
    V z0 = load(q0), z1 = load(q1), iz2 = times_i(load(q2)), iz3 = times_i(load(q3));
    V a = add(z0, iz2), c = sub(z0, iz2);
    V y1 = add(z1, iz3), y3 = sub(z1, iz3);
    V b = mul_real(add(y1, times_i(y1)), c4);  // e^(i pi/4) y1
    V d = mul_real(sub(times_i(y3), y3), c4);  // e^(3i pi/4) y3
    store(q0, mul(add(a, b), w1));
    store(q1, mul(sub(a, b), w1));
    store(q2, mul(add(c, d), w3));
    store(q3, mul(sub(c, d), w3));
}

// The adjoints (conjugate transposes) of the two butterflies, with the same twiddles: run
// in the reverse order of the stages, they make the backward transform of bins in
// bit-reversed order, so that a convolution needs no permutation at all.
[[gnu::always_inline]] inline void butterfly1_adjoint(double* q0, double* q1, double* q2,
                                                      double* q3, Twiddle w1, Twiddle w3,
                                                      bool mirrored) {
    V y0 = load(q0), y1 = load(q1);
    V u2 = mul_conjugate(load(q2), w1), u3 = mul_conjugate(load(q3), w3);
    if (mirrored) u3 = negate(u3);
    V a = add(y0, y1), b = sub(y0, y1), c = add(u2, u3), d = times_minus_i(sub(u2, u3));
    store(q0, add(a, c));
    store(q1, add(b, d));
    store(q2, sub(a, c));
    store(q3, sub(b, d));
}

[[gnu::always_inline]] inline void butterfly2_adjoint(double* q0, double* q1, double* q2,
                                                      double* q3, Twiddle w1, Twiddle w3, V c4) {
    V u0 = mul_conjugate(load(q0), w1), u1 = mul_conjugate(load(q1), w1);
    V u2 = mul_conjugate(load(q2), w3), u3 = mul_conjugate(load(q3), w3);
    V a = add(u0, u1), b = sub(u0, u1), c = add(u2, u3), d = sub(u2, u3);
    V y1 = mul_real(sub(b, times_i(b)), c4);           // e^(-i pi/4) b
    V y3 = mul_real(negate(add(d, times_i(d))), c4);  // e^(-3i pi/4) d
    store(q0, add(a, c));
    store(q1, add(y1, y3));
    store(q2, times_minus_i(sub(a, c)));
    store(q3, times_minus_i(sub(y1, y3)));
}

// ---------------------------------------------------------------------------------------
// Stages. A table group g(j) is (cos, sin of W^j, cos, sin of W^3j). A quarter of Q points
// is walked in pairs: (j, j+1) from the front with g(j), g(j+1), and (Q-j-2, Q-j-1) from
// the back with g(j+2), g(j+1) mirrored. g(0) and g(Q/2), the group of e^(i pi/4), are not
// in the table. Blocks of the same length and type share their twiddles, so a stage may
// run over several.

constexpr double group_zero[4] = {1.0, 0.0, 1.0, 0.0};

[[gnu::always_inline]] inline void first_stage_body(double* a, int32_t n, const double* w,
                                                    bool conjugated, bool adjoint,
                                                    bool upper_zero) {
    int32_t qd = n / 4;
    int32_t half = qd / 4;
    double* q0 = a;
    double* q1 = a + qd;
    double* q2 = a + 2 * qd;
    double* q3 = a + 3 * qd;
    double c4 = w[1];
    const double group_middle[4] = {c4, c4, -c4, c4};
    // The table holds the groups of even j only, g(j) at w + 2j; the odd ones lie halfway:
    // g(j) = (g(j-1) + g(j+1)) x (0.5 / cos of half the angle step), which is w[2] for W
    // and w[3] for W^3.
    V t2 = broadcast(w + 2), t3 = broadcast(w + 3);
    const double* ga = group_zero;
    for (int32_t j = 0; j < half; j += 2) {
        const double* gc = j + 2 < half ? w + 2 * j + 4 : group_middle;
        V b1r = mul_real(add(broadcast(ga), broadcast(gc)), t2);
        V b1i = mul_real(add(broadcast(ga + 1), broadcast(gc + 1)), t2);
        V b3r = mul_real(add(broadcast(ga + 2), broadcast(gc + 2)), t3);
        V b3i = mul_real(add(broadcast(ga + 3), broadcast(gc + 3)), t3);
        Twiddle d1 = {join(broadcast(ga), b1r), join(broadcast(ga + 1), b1i)};
        Twiddle d3 = {join(broadcast(ga + 2), b3r), join(broadcast(ga + 3), b3i)};
        Twiddle m1 = {join(broadcast(gc + 1), b1i), join(broadcast(gc), b1r)};
        Twiddle m3 = {join(broadcast(gc + 3), b3i), join(broadcast(gc + 2), b3r)};
        int32_t o = 2 * j;
        int32_t m = qd - 2 * j - 4;
        if (adjoint) {
            butterfly1_adjoint(q0 + o, q1 + o, q2 + o, q3 + o, d1, d3, false);
            butterfly1_adjoint(q0 + m, q1 + m, q2 + m, q3 + m, m1, m3, true);
        } else {
            butterfly1(q0 + o, q1 + o, q2 + o, q3 + o, d1, d3, false, conjugated, upper_zero);
            butterfly1(q0 + m, q1 + m, q2 + m, q3 + m, m1, m3, true, conjugated, upper_zero);
        }
        ga = gc;
    }
}

void first_stage(double* a, int32_t n, const double* w) {
    first_stage_body(a, n, w, false, false, false);
}
void first_stage_conjugated(double* a, int32_t n, const double* w) {
    first_stage_body(a, n, w, true, false, false);
}
void first_stage_adjoint(double* a, int32_t n, const double* w) {
    first_stage_body(a, n, w, false, true, false);
}
void first_stage_upper_zero(double* a, int32_t n, const double* w) {
    first_stage_body(a, n, w, false, false, true);
}

template <bool Adjoint>
void stage_type1_blocks(double* const* blocks, int32_t count, int32_t length, const double* w) {
    int32_t qd = length / 4;
    int32_t half = qd / 4;
    double c4 = w[1];
    const double group_middle[4] = {c4, c4, -c4, c4};
    const double* ga = group_zero;
    for (int32_t j = 0; j < half; j += 2) {
        const double* gb = w + 4 * j + 4;
        const double* gc = j + 2 < half ? w + 4 * j + 8 : group_middle;
        Twiddle d1 = twiddle_pair(ga, gb), d3 = twiddle_pair(ga + 2, gb + 2);
        Twiddle m1 = twiddle_pair_mirrored(gc, gb), m3 = twiddle_pair_mirrored(gc + 2, gb + 2);
        int32_t o = 2 * j;
        int32_t m = qd - 2 * j - 4;
        for (int32_t b = 0; b < count; b++) {
            double* q0 = blocks[b];
            if (Adjoint) {
                butterfly1_adjoint(q0 + o, q0 + qd + o, q0 + 2 * qd + o, q0 + 3 * qd + o, d1, d3,
                                   false);
                butterfly1_adjoint(q0 + m, q0 + qd + m, q0 + 2 * qd + m, q0 + 3 * qd + m, m1, m3,
                                   true);
            } else {
                butterfly1(q0 + o, q0 + qd + o, q0 + 2 * qd + o, q0 + 3 * qd + o, d1, d3, false,
                           false);
                butterfly1(q0 + m, q0 + qd + m, q0 + 2 * qd + m, q0 + 3 * qd + m, m1, m3, true,
                           false);
            }
        }
        ga = gc;
    }
}

// Type 2: the twiddles of the point m are the groups g(m) of the table, g(0) included.
template <bool Adjoint>
void stage_type2_blocks(double* const* blocks, int32_t count, int32_t length, const double* w) {
    int32_t qd = length / 4;
    int32_t points = qd / 2;
    V c4 = broadcast(w + 1);
    for (int32_t j = 0; j < points; j += 2) {
        const double* ga = j == 0 ? group_zero : w + 4 * j;
        const double* gb = w + 4 * j + 4;
        Twiddle w1 = twiddle_pair(ga, gb), w3 = twiddle_pair(ga + 2, gb + 2);
        int32_t o = 2 * j;
        for (int32_t b = 0; b < count; b++) {
            double* q0 = blocks[b];
            if (Adjoint) {
                butterfly2_adjoint(q0 + o, q0 + qd + o, q0 + 2 * qd + o, q0 + 3 * qd + o, w1, w3,
                                   c4);
            } else {
                butterfly2(q0 + o, q0 + qd + o, q0 + 2 * qd + o, q0 + 3 * qd + o, w1, w3, c4);
            }
        }
    }
}

void stage_type1(double* a, int32_t length, const double* w) {
    stage_type1_blocks<false>(&a, 1, length, w);
}
void stage_type2(double* a, int32_t length, const double* w) {
    stage_type2_blocks<false>(&a, 1, length, w);
}
void stage_type1_adjoint(double* a, int32_t length, const double* w) {
    stage_type1_blocks<true>(&a, 1, length, w);
}
void stage_type2_adjoint(double* a, int32_t length, const double* w) {
    stage_type2_blocks<true>(&a, 1, length, w);
}

// ---------------------------------------------------------------------------------------
// Kernels on registers r[0..], each holding two consecutive points, with their twiddles
// prepared once per finished block.

struct KernelTwiddles {
    Twiddle w8;           // (1, e^(i pi/4))
    Twiddle w8_cubed;     // (1, e^(3i pi/4))
    Twiddle k16_type1[4]; // W^j, W^3j for the points (0, 1), then for (2, 3)
    Twiddle k16_type2[8]; // lo1, hi1, lo3, hi3 for the points (0, 1), then for (2, 3)
    Twiddle k8_type2[4];  // lo1, hi1, lo3, hi3 for the points (0, 1)
};

void prepare_kernel_twiddles(KernelTwiddles* k, const double* w, int32_t nw) {
    double c4 = w[1];
    k->w8 = prepare(set(1, 0, c4, c4));
    k->w8_cubed = prepare(set(1, 0, -c4, c4));
    if (nw >= 8) {
        // The 4-entry sub-table: cos(pi/8) and sin(pi/8) come from its neighbours 1 and
        // e^(i pi/4) by the same interpolation as in the first stage.
        const double* t = w + nw - 8;
        double c8 = (t[0] + t[1]) * t[2];
        double s8 = t[1] * t[2];
        k->k16_type1[0] = prepare(set(1, 0, c8, s8));
        k->k16_type1[1] = prepare(set(1, 0, s8, c8));
        k->k16_type1[2] = prepare(set(c4, c4, s8, c8));
        k->k16_type1[3] = prepare(set(-c4, c4, -c8, -s8));
    }
    if (nw >= 16) {
        const double* t = w + nw - 16;
        V g0 = load(group_zero), g1 = load(t + 4), g2 = set(c4, c4, -c4, c4);
        k->k8_type2[0] = prepare(pair1(g0, g1));
        k->k8_type2[1] = prepare(mirror1(pair1(g1, g2)));
        k->k8_type2[2] = prepare(pair3(g0, g1));
        k->k8_type2[3] = prepare(mirror3(pair3(g1, g2)));
    }
    if (nw >= 32) {
        const double* t = w + nw - 32;
        V g0 = load(group_zero), g1 = load(t + 4), g2 = load(t + 8), g3 = load(t + 12);
        V g4 = set(c4, c4, -c4, c4);
        k->k16_type2[0] = prepare(pair1(g0, g1));
        k->k16_type2[1] = prepare(mirror1(pair1(g3, g4)));
        k->k16_type2[2] = prepare(pair3(g0, g1));
        k->k16_type2[3] = prepare(mirror3(pair3(g3, g4)));
        k->k16_type2[4] = prepare(pair1(g2, g3));
        k->k16_type2[5] = prepare(mirror1(pair1(g1, g2)));
        k->k16_type2[6] = prepare(pair3(g2, g3));
        k->k16_type2[7] = prepare(mirror3(pair3(g1, g2)));
    }
}

// 4 points (r[0] = z0 z1, r[1] = z2 z3), type 1, bins in bit-reversed order.
[[gnu::always_inline]] inline void block4_type1(V* r) {
    V s = add(r[0], r[1]);                 // x0, x2
    V d = rotate_second(sub(r[0], r[1]));  // x1, i (z1 - z3)
    r[0] = sum_difference(s);
    r[1] = sum_difference(d);
}

[[gnu::always_inline]] inline void block4_type2(V* r, const KernelTwiddles& k) {
    V iz = times_i(r[1]);
    V s = mul(add(r[0], iz), k.w8);
    V d = mul(sub(r[0], iz), k.w8_cubed);
    r[0] = sum_difference(s);
    r[1] = sum_difference(d);
}

// One stage butterfly over four registers, one per quarter.
[[gnu::always_inline]] inline void reg_butterfly1(V* r, int32_t j, int32_t q, Twiddle w1,
                                                  Twiddle w3) {
    V x0 = add(r[j], r[j + 2 * q]), x1 = sub(r[j], r[j + 2 * q]);
    V x2 = add(r[j + q], r[j + 3 * q]), x3 = times_i(sub(r[j + q], r[j + 3 * q]));
    r[j] = add(x0, x2);
    r[j + q] = sub(x0, x2);
    r[j + 2 * q] = mul(add(x1, x3), w1);
    r[j + 3 * q] = mul(sub(x1, x3), w3);
}

[[gnu::always_inline]] inline void reg_butterfly2(V* r, int32_t j, int32_t q, const Twiddle* t) {
    V iz2 = times_i(r[j + 2 * q]), iz3 = times_i(r[j + 3 * q]);
    V alo = mul(add(r[j], iz2), t[0]), ahi = mul(add(r[j + q], iz3), t[1]);
    V blo = mul(sub(r[j], iz2), t[2]), bhi = mul(sub(r[j + q], iz3), t[3]);
    r[j] = add(alo, ahi);
    r[j + q] = sub(alo, ahi);
    r[j + 2 * q] = add(blo, bhi);
    r[j + 3 * q] = sub(blo, bhi);
}

[[gnu::always_inline]] inline void load_registers(V* r, const double* a, int32_t count) {
#pragma GCC unroll 16
    for (int32_t i = 0; i < count; i++) r[i] = load(a + 4 * i);
}
[[gnu::always_inline]] inline void store_registers(double* a, const V* r, int32_t count) {
#pragma GCC unroll 16
    for (int32_t i = 0; i < count; i++) store(a + 4 * i, r[i]);
}

void kernel16_type1(double* a, const KernelTwiddles& k) {
    V r[8];
    load_registers(r, a, 8);
    reg_butterfly1(r, 0, 2, k.k16_type1[0], k.k16_type1[1]);
    reg_butterfly1(r, 1, 2, k.k16_type1[2], k.k16_type1[3]);
    block4_type1(r);
    block4_type2(r + 2, k);
    block4_type1(r + 4);
    block4_type1(r + 6);
    store_registers(a, r, 8);
}

void kernel16_type2(double* a, const KernelTwiddles& k) {
    V r[8];
    load_registers(r, a, 8);
    reg_butterfly2(r, 0, 2, k.k16_type2);
    reg_butterfly2(r, 1, 2, k.k16_type2 + 4);
    block4_type1(r);
    block4_type2(r + 2, k);
    block4_type1(r + 4);
    block4_type2(r + 6, k);
    store_registers(a, r, 8);
}

void kernel8_type1(double* a, const KernelTwiddles& k) {
    V r[4];
    load_registers(r, a, 4);
    reg_butterfly1(r, 0, 1, k.w8, k.w8_cubed);
    r[0] = sum_difference(r[0]);
    r[1] = sum_difference(rotate_second(r[1]));
    r[2] = sum_difference(r[2]);
    r[3] = sum_difference(r[3]);
    store_registers(a, r, 4);
}

void kernel8_type2(double* a, const KernelTwiddles& k) {
    V r[4];
    load_registers(r, a, 4);
    reg_butterfly2(r, 0, 1, k.k8_type2);
    r[0] = sum_difference(r[0]);
    r[1] = sum_difference(rotate_second(r[1]));
    r[2] = sum_difference(r[2]);
    r[3] = sum_difference(rotate_second(r[3]));
    store_registers(a, r, 4);
}

void kernel(double* a, int32_t length, int32_t type, const KernelTwiddles& k) {
    if (length == 32) {
        if (type == 1) {
            kernel16_type1(a, k);
        } else {
            kernel16_type2(a, k);
        }
    } else {
        if (type == 1) {
            kernel8_type1(a, k);
        } else {
            kernel8_type2(a, k);
        }
    }
}

// The kernels' adjoints: the same steps transposed, in the reverse order.
[[gnu::always_inline]] inline void block4_type1_adjoint(V* r) {
    V s = sum_difference(r[0]);
    V d = unrotate_second(sum_difference(r[1]));
    r[0] = add(s, d);
    r[1] = sub(s, d);
}

[[gnu::always_inline]] inline void block4_type2_adjoint(V* r, const KernelTwiddles& k) {
    V s = mul_conjugate(sum_difference(r[0]), k.w8);
    V d = mul_conjugate(sum_difference(r[1]), k.w8_cubed);
    r[0] = add(s, d);
    r[1] = times_minus_i(sub(s, d));
}

[[gnu::always_inline]] inline void reg_butterfly1_adjoint(V* r, int32_t j, int32_t q, Twiddle w1,
                                                          Twiddle w3) {
    V u2 = mul_conjugate(r[j + 2 * q], w1), u3 = mul_conjugate(r[j + 3 * q], w3);
    V a = add(r[j], r[j + q]), b = sub(r[j], r[j + q]);
    V c = add(u2, u3), d = times_minus_i(sub(u2, u3));
    r[j] = add(a, c);
    r[j + q] = add(b, d);
    r[j + 2 * q] = sub(a, c);
    r[j + 3 * q] = sub(b, d);
}

[[gnu::always_inline]] inline void reg_butterfly2_adjoint(V* r, int32_t j, int32_t q,
                                                          const Twiddle* t) {
    V alo = mul_conjugate(add(r[j], r[j + q]), t[0]);
    V ahi = mul_conjugate(sub(r[j], r[j + q]), t[1]);
    V blo = mul_conjugate(add(r[j + 2 * q], r[j + 3 * q]), t[2]);
    V bhi = mul_conjugate(sub(r[j + 2 * q], r[j + 3 * q]), t[3]);
    r[j] = add(alo, blo);
    r[j + q] = add(ahi, bhi);
    r[j + 2 * q] = times_minus_i(sub(alo, blo));
    r[j + 3 * q] = times_minus_i(sub(ahi, bhi));
}

void kernel16_type1_adjoint(double* a, const KernelTwiddles& k) {
    V r[8];
    load_registers(r, a, 8);
    block4_type1_adjoint(r);
    block4_type2_adjoint(r + 2, k);
    block4_type1_adjoint(r + 4);
    block4_type1_adjoint(r + 6);
    reg_butterfly1_adjoint(r, 0, 2, k.k16_type1[0], k.k16_type1[1]);
    reg_butterfly1_adjoint(r, 1, 2, k.k16_type1[2], k.k16_type1[3]);
    store_registers(a, r, 8);
}

void kernel16_type2_adjoint(double* a, const KernelTwiddles& k) {
    V r[8];
    load_registers(r, a, 8);
    block4_type1_adjoint(r);
    block4_type2_adjoint(r + 2, k);
    block4_type1_adjoint(r + 4);
    block4_type2_adjoint(r + 6, k);
    reg_butterfly2_adjoint(r, 0, 2, k.k16_type2);
    reg_butterfly2_adjoint(r, 1, 2, k.k16_type2 + 4);
    store_registers(a, r, 8);
}

void kernel8_type1_adjoint(double* a, const KernelTwiddles& k) {
    V r[4];
    load_registers(r, a, 4);
    r[0] = sum_difference(r[0]);
    r[1] = unrotate_second(sum_difference(r[1]));
    r[2] = sum_difference(r[2]);
    r[3] = sum_difference(r[3]);
    reg_butterfly1_adjoint(r, 0, 1, k.w8, k.w8_cubed);
    store_registers(a, r, 4);
}

void kernel8_type2_adjoint(double* a, const KernelTwiddles& k) {
    V r[4];
    load_registers(r, a, 4);
    r[0] = sum_difference(r[0]);
    r[1] = unrotate_second(sum_difference(r[1]));
    r[2] = sum_difference(r[2]);
    r[3] = unrotate_second(sum_difference(r[3]));
    reg_butterfly2_adjoint(r, 0, 1, k.k8_type2);
    store_registers(a, r, 4);
}

void kernel_adjoint(double* a, int32_t length, int32_t type, const KernelTwiddles& k) {
    if (length == 32) {
        if (type == 1) {
            kernel16_type1_adjoint(a, k);
        } else {
            kernel16_type2_adjoint(a, k);
        }
    } else {
        if (type == 1) {
            kernel8_type1_adjoint(a, k);
        } else {
            kernel8_type2_adjoint(a, k);
        }
    }
}

// A block of up to 512 doubles: its own stage, then the stages of its quarters (those of
// one type together), then the kernels.
void finish_block(double* a, int32_t length, int32_t type, const double* w, int32_t nw) {
    KernelTwiddles k;
    prepare_kernel_twiddles(&k, w, nw);
    if (length <= 32) {
        kernel(a, length, type, k);
        return;
    }
    if (type == 1) {
        stage_type1(a, length, w + nw - length / 2);
    } else {
        stage_type2(a, length, w + nw - length);
    }
    int32_t quarter = length / 4;
    if (quarter <= 32) {
        for (int32_t q = 0; q < 4; q++) kernel(a + q * quarter, quarter, quarter_type(type, q), k);
        return;
    }
    double* of_type1[4];
    double* of_type2[4];
    int32_t count1 = 0, count2 = 0;
    for (int32_t q = 0; q < 4; q++) {
        if (quarter_type(type, q) == 1) {
            of_type1[count1++] = a + q * quarter;
        } else {
            of_type2[count2++] = a + q * quarter;
        }
    }
    stage_type1_blocks<false>(of_type1, count1, quarter, w + nw - quarter / 2);
    stage_type2_blocks<false>(of_type2, count2, quarter, w + nw - quarter);
    int32_t sub = quarter / 4;
    for (int32_t q = 0; q < 4; q++) {
        for (int32_t r = 0; r < 4; r++) {
            kernel(a + q * quarter + r * sub, sub, quarter_type(quarter_type(type, q), r), k);
        }
    }
}

// finish_block's adjoint: the kernels, then the quarters' stages, then the block's own
// stage, each transposed.
void finish_block_adjoint(double* a, int32_t length, int32_t type, const double* w, int32_t nw) {
    KernelTwiddles k;
    prepare_kernel_twiddles(&k, w, nw);
    if (length <= 32) {
        kernel_adjoint(a, length, type, k);
        return;
    }
    int32_t quarter = length / 4;
    if (quarter <= 32) {
        for (int32_t q = 0; q < 4; q++) {
            kernel_adjoint(a + q * quarter, quarter, quarter_type(type, q), k);
        }
    } else {
        int32_t sub = quarter / 4;
        double* of_type1[4];
        double* of_type2[4];
        int32_t count1 = 0, count2 = 0;
        for (int32_t q = 0; q < 4; q++) {
            for (int32_t r = 0; r < 4; r++) {
                kernel_adjoint(a + q * quarter + r * sub, sub,
                               quarter_type(quarter_type(type, q), r), k);
            }
            if (quarter_type(type, q) == 1) {
                of_type1[count1++] = a + q * quarter;
            } else {
                of_type2[count2++] = a + q * quarter;
            }
        }
        stage_type1_blocks<true>(of_type1, count1, quarter, w + nw - quarter / 2);
        stage_type2_blocks<true>(of_type2, count2, quarter, w + nw - quarter);
    }
    if (type == 1) {
        stage_type1_adjoint(a, length, w + nw - length / 2);
    } else {
        stage_type2_adjoint(a, length, w + nw - length);
    }
}

// The spectrum product of a convolution on bins left in bit-reversed order (t laid out by
// build_convolution_table): position p becomes A_p z_p + B_p conj(z_partner). The first
// four positions go one by one; in every later octave [S, 2S) the partners mirror each
// other, 3S - 1 - p, so two positions from the front and their two partners from the back
// go at once, A and B of both stored as complex pairs (half the memory of prepared twiddles:
// the table is read once per block and is largest at the longest blocks).
void pair_products(double* a, int32_t n, const double* t) {
    double z[8];
    for (int32_t i = 0; i < 8; i++) z[i] = a[i];
    const int32_t partner[4] = {0, 1, 3, 2};
    for (int32_t p = 0; p < 4; p++, t += 4) {
        double zr = z[2 * p], zi = z[2 * p + 1];
        double cr = z[2 * partner[p]], ci = -z[2 * partner[p] + 1];
        a[2 * p] = t[0] * zr - t[1] * zi + t[2] * cr - t[3] * ci;
        a[2 * p + 1] = t[0] * zi + t[1] * zr + t[2] * ci + t[3] * cr;
    }
    const int32_t points = n / 2;
    for (int32_t octave = 4; octave < points; octave *= 2) {
        for (int32_t p = octave, q = 2 * octave - 2; p < q; p += 2, q -= 2, t += 16) {
            V front = load(a + 2 * p), back = swap_halves(load(a + 2 * q));
            V y_front =
                add(mul(front, prepare(load(t))), mul(conjugate(back), prepare(load(t + 4))));
            V y_back =
                add(mul(back, prepare(load(t + 8))), mul(conjugate(front), prepare(load(t + 12))));
            store(a + 2 * p, y_front);
            store(a + 2 * q, swap_halves(y_back));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Split passes, as in fft_stages_sse2.cpp: four values of j at a time in split form while
// four are left, then two at a time in complex form, then one.
//
// In split form the real parts of four points are in one register and the imaginary parts
// in another, with the lanes in the order 0, 2, 1, 3 that unpacking two registers gives.
// Front: the points j, j + 2, j + 4, j + 6; back: their partners n - j, n - j - 2, ...
// Every product is rounded as in the complex form (an FMA on one product), so the results
// are the same to the bit.

struct Quad {
    V re;
    V im;
};

[[gnu::always_inline]] inline Quad load_front(const double* p) {
    V a = load(p), b = load(p + 4);
    return {_mm256_unpacklo_pd(a, b), _mm256_unpackhi_pd(a, b)};
}
[[gnu::always_inline]] inline void store_front(double* p, Quad q) {
    store(p, _mm256_unpacklo_pd(q.re, q.im));
    store(p + 4, _mm256_unpackhi_pd(q.re, q.im));
}
// The four points top, top - 2, top - 4, top - 6 (top in doubles).
[[gnu::always_inline]] inline Quad load_back(const double* top) {
    V d = load(top - 2), c = load(top - 6);
    return {swap_halves(_mm256_unpacklo_pd(d, c)), swap_halves(_mm256_unpackhi_pd(d, c))};
}
[[gnu::always_inline]] inline void store_back(double* top, Quad q) {
    V re = swap_halves(q.re), im = swap_halves(q.im);
    store(top - 2, _mm256_unpacklo_pd(re, im));
    store(top - 6, _mm256_unpackhi_pd(re, im));
}
// x w, rounded as mul() rounds it.
[[gnu::always_inline]] inline Quad mul_quad(Quad x, Quad w) {
    return {_mm256_fmsub_pd(x.re, w.re, mul_real(x.im, w.im)),
            _mm256_fmadd_pd(x.im, w.re, mul_real(x.re, w.im))};
}
// The split weights (0.5 - c[nc - kk], c[kk]) of the four points after kk, kk advancing by
// step per point; a table built for this n has step 1 and is read with two loads.
[[gnu::always_inline]] inline Quad split_weights(const double* c, int32_t nc, int32_t kk,
                                                 int32_t step) {
    V cosines, sines;
    if (step == 1) {
        // (kk+1 .. kk+4) and (nc-kk-4 .. nc-kk-1) into the lane order 0, 2, 1, 3.
        sines = _mm256_permute4x64_pd(load(c + kk + 1), 0xD8);
        cosines = _mm256_permute4x64_pd(load(c + nc - kk - 4), 0x27);
    } else {
        sines = _mm256_set_pd(c[kk + 4 * step], c[kk + 2 * step], c[kk + 3 * step], c[kk + step]);
        cosines = _mm256_set_pd(c[nc - kk - 4 * step], c[nc - kk - 2 * step],
                                c[nc - kk - 3 * step], c[nc - kk - step]);
    }
    return {sub(_mm256_set1_pd(0.5), cosines), sines};
}
// zj - conj(zk) times w, and the updated zj and zk.
[[gnu::always_inline]] inline void split_update(Quad* zj, Quad* zk, Quad w) {
    Quad y = mul_quad({sub(zj->re, zk->re), add(zj->im, zk->im)}, w);
    zj->re = sub(zj->re, y.re);
    zj->im = sub(zj->im, y.im);
    zk->re = add(zk->re, y.re);
    zk->im = sub(zk->im, y.im);
}

[[gnu::always_inline]] inline void split_body(double* a, int32_t n, int32_t nc, const double* c,
                                              bool backward) {
    int32_t m = n / 2;
    int32_t step = 2 * nc / m;
    int32_t kk = 0;
    int32_t j = 2;
    for (; j + 6 < m; j += 8) {
        Quad w = split_weights(c, nc, kk, step);
        if (backward) w.im = negate(w.im);
        kk += 4 * step;
        Quad zj = load_front(a + j), zk = load_back(a + n - j);
        split_update(&zj, &zk, w);
        store_front(a + j, zj);
        store_back(a + n - j, zk);
    }
    for (; j + 2 < m; j += 4) {
        int32_t k = n - j - 2;
        int32_t kk0 = kk + step, kk1 = kk + 2 * step;
        kk = kk1;
        Twiddle wv = {sub(_mm256_set1_pd(0.5),
                          join(broadcast(c + nc - kk0), broadcast(c + nc - kk1))),
                      join(broadcast(c + kk0), broadcast(c + kk1))};
        if (backward) wv.im = negate(wv.im);
        V zj = load(a + j), zk = swap_halves(load(a + k));
        V y = mul(sub(zj, conjugate(zk)), wv);
        store(a + j, sub(zj, y));
        store(a + k, swap_halves(add(zk, conjugate(y))));
    }
    for (; j < m; j += 2) {
        int32_t k = n - j;
        kk += step;
        double wr = 0.5 - c[nc - kk];
        double wi = backward ? -c[kk] : c[kk];
        double xr = a[j] - a[k], xi = a[j + 1] + a[k + 1];
        double yr = wr * xr - wi * xi, yi = wr * xi + wi * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

void split_forward(double* a, int32_t n, int32_t nc, const double* c) {
    split_body(a, n, nc, c, false);
}
void split_backward(double* a, int32_t n, int32_t nc, const double* c) {
    split_body(a, n, nc, c, true);
}

// The forward split, the product with the spectrum h and the backward split, two pairs of
// bins at a time while they are in registers; walked as split_body walks.
void split_multiply_split(double* a, int32_t n, int32_t nc, const double* c, const double* h) {
    int32_t m = n / 2;
    int32_t step = 2 * nc / m;
    int32_t kk = 0;
    int32_t j = 2;
    for (; j + 6 < m; j += 8) {
        Quad w = split_weights(c, nc, kk, step);
        kk += 4 * step;
        Quad zj = load_front(a + j), zk = load_back(a + n - j);
        split_update(&zj, &zk, w);
        zj = mul_quad(zj, load_front(h + j));
        zk = mul_quad(zk, load_back(h + n - j));
        split_update(&zj, &zk, {w.re, negate(w.im)});
        store_front(a + j, zj);
        store_back(a + n - j, zk);
    }
    for (; j + 2 < m; j += 4) {
        int32_t k = n - j - 2;
        int32_t kk0 = kk + step, kk1 = kk + 2 * step;
        kk = kk1;
        V wr = sub(_mm256_set1_pd(0.5), join(broadcast(c + nc - kk0), broadcast(c + nc - kk1)));
        V wi = join(broadcast(c + kk0), broadcast(c + kk1));
        V zj = load(a + j), zk = swap_halves(load(a + k));
        V y = mul(sub(zj, conjugate(zk)), Twiddle{wr, wi});
        zj = mul(sub(zj, y), prepare(load(h + j)));
        zk = mul(add(zk, conjugate(y)), prepare(swap_halves(load(h + k))));
        y = mul(sub(zj, conjugate(zk)), Twiddle{wr, negate(wi)});
        store(a + j, sub(zj, y));
        store(a + k, swap_halves(add(zk, conjugate(y))));
    }
    for (; j < m; j += 2) {
        int32_t k = n - j;
        kk += step;
        double wr = 0.5 - c[nc - kk];
        double wi = c[kk];
        double xr = a[j] - a[k], xi = a[j + 1] + a[k + 1];
        double yr = wr * xr - wi * xi, yi = wr * xi + wi * xr;
        double jr = a[j] - yr, ji = a[j + 1] - yi, kr = a[k] + yr, ki = a[k + 1] - yi;
        double pr = jr * h[j] - ji * h[j + 1], pi = jr * h[j + 1] + ji * h[j];
        double qr = kr * h[k] - ki * h[k + 1], qi = kr * h[k + 1] + ki * h[k];
        xr = pr - qr;
        xi = pi + qi;
        yr = wr * xr + wi * xi;
        yi = wr * xi - wi * xr;
        a[j] = pr - yr;
        a[j + 1] = pi - yi;
        a[k] = qr + yr;
        a[k + 1] = qi - yi;
    }
}

}  // namespace

extern const FftStages fft_stages_avx2 = {
    first_stage,         first_stage_conjugated, stage_type1,          stage_type2,
    finish_block,        split_forward,          split_backward,       split_multiply_split,
    first_stage_adjoint, stage_type1_adjoint,    stage_type2_adjoint,  finish_block_adjoint,
    pair_products,       first_stage_upper_zero, bit_reverse_avx2,
};
