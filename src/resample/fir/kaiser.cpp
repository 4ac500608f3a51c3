#include "resample/fir/kaiser.h"

#include <cmath>

namespace {

// An unevaluated sum hi + lo with |lo| <= half a unit of hi: about 106 bits of precision
// from plain binary64 operations (the library is built without fused multiply-adds).
struct DoubleDouble {
    double hi;
    double lo;
};

DoubleDouble quick_two_sum(double a, double b) {  // |a| >= |b|
    double s = a + b;
    return {s, b - (s - a)};
}

DoubleDouble two_sum(double a, double b) {
    double s = a + b;
    double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Dekker's exact product: a and b are split into halves of 26 bits.
DoubleDouble two_product(double a, double b) {
    const double splitter = 134217729.0;  // 2^27 + 1
    double p = a * b;
    double ta = splitter * a, tb = splitter * b;
    double ah = ta - (ta - a), al = a - ah;
    double bh = tb - (tb - b), bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DoubleDouble multiply(DoubleDouble a, DoubleDouble b) {
    DoubleDouble p = two_product(a.hi, b.hi);
    return quick_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

DoubleDouble divide(DoubleDouble a, double b) {
    double q = a.hi / b;
    DoubleDouble p = two_product(q, b);
    return quick_two_sum(q, ((a.hi - p.hi) - p.lo + a.lo) / b);
}

DoubleDouble add(DoubleDouble a, DoubleDouble b) {
    DoubleDouble s = two_sum(a.hi, b.hi);
    return quick_two_sum(s.hi, s.lo + (a.lo + b.lo));
}

}  // namespace

double kaiser_beta(double a) {
    if (a <= 21) return 0;
    if (a <= 50) return 0.5842 * std::pow(a - 21, 0.4) + 0.07886 * (a - 21);
    return 0.1102 * (a - 8.7);
}

double length_factor(double a) {
    if (a <= 21) return 0.9222;
    return (a - 7.95) / 14.36;
}

double bessel_i0(double x) {
    // The power series sum of ((x/2)^k / k!)^2 has only positive terms, but in binary64 the
    // rounding of each term's recurrence adds up to about 15 units at x = 18. Carried in
    // double-double, the result is within one unit.
    DoubleDouble q = two_product(x, x);
    q.hi *= 0.25;
    q.lo *= 0.25;
    DoubleDouble term{1, 0};
    DoubleDouble sum{1, 0};
    for (int32_t k = 1; term.hi > sum.hi * 1e-17; k++) {
        term = divide(multiply(term, q), static_cast<double>(k) * k);
        sum = add(sum, term);
    }
    return sum.hi + sum.lo;
}

double kaiser_window(int32_t n, int32_t length, double beta, double i0_beta) {
    if (length <= 1) return 1;  // a single tap has nothing to taper
    double half_span = length - 1.0;
    double r = 1.0 - 4.0 * n * n / (half_span * half_span);
    return bessel_i0(beta * std::sqrt(r)) / i0_beta;
}

double kaiser_window(int32_t n, int32_t length, double beta) {
    return kaiser_window(n, length, beta, bessel_i0(beta));
}

double windowed_sinc(int32_t n, double f, double rate, double gain, int32_t length, double beta,
                     double i0_beta) {
    const double two_pi = 6.283185307179586;
    double x = two_pi * f * n / rate;
    double sinc = x == 0 ? 1.0 : std::sin(x) / x;
    return gain * (2 * f / rate) * sinc * kaiser_window(n, length, beta, i0_beta);
}

double windowed_sinc(int32_t n, double f, double rate, double gain, int32_t length,
                     double beta) {
    return windowed_sinc(n, f, rate, gain, length, beta, bessel_i0(beta));
}
