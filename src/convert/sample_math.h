// Value arithmetic of the converters. It relies on the default floating-point
// environment: round to nearest.
#pragma once

#include <cmath>
#include <cstdint>

// The rounding rule of the converters, for |v| < 2^52: halves go to the even neighbour;
// every other value is (|v| + 0.5) truncated, the sum formed in binary64 (so
// 0.49999999999999994 gives 1). The sign is put back afterwards.
inline int64_t round_half_even_small(double v) {
    const double a = std::fabs(v);
    const int64_t t = static_cast<int64_t>(a);
    int64_t r = static_cast<int64_t>(a + 0.5);
    r -= static_cast<int64_t>((a - static_cast<double>(t) == 0.5) & ((t & 1) == 0));
    return std::signbit(v) ? -r : r;
}

// v rounded as above and held within [low, high], two integers of magnitude at most 2^31;
// NaN gives 0. Clamping before rounding gives the same result as rounding first, because
// the bounds are integers and rounding is monotonic.
inline int64_t round_clamped(double v, double low, double high) {
    v = v == v ? v : 0.0;
    v = v < low ? low : v;
    v = v > high ? high : v;
    return round_half_even_small(v);
}

// Replaces a value above 1.0 by 1.0 and one below -1.0 by -1.0; keeps everything else,
// NaN included.
template <class Float>
inline Float limit_to_unit(Float v) {
    v = v > Float{1} ? Float{1} : v;
    return v < Float{-1} ? Float{-1} : v;
}
