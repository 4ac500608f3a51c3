// Value arithmetic of the converters. It relies on the default floating-point
// environment: round to nearest.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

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

// Replaces a value above 1.0 by 1.0 and one below -1.0 by -1.0, and NaN, which has no
// level a device could play, by silence (+0.0, as the integer types store 0); keeps
// everything else.
template <class Float>
inline Float limit_to_unit(Float v) {
    // NaN loses every bit to a mask taken before the limits, which keep it: a compare and
    // an and for four or eight samples at once, where a select after them would be more.
    using Bits = std::conditional_t<sizeof(Float) == 4, uint32_t, uint64_t>;
    const Bits keep = v == v ? ~Bits{0} : Bits{0};
    v = v > Float{1} ? Float{1} : v;
    v = v < Float{-1} ? Float{-1} : v;
    return std::bit_cast<Float>(std::bit_cast<Bits>(v) & keep);
}
