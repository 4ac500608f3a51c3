#include "convert/rounding.h"

#include <cmath>
#include <limits>

#include "convert/sample_math.h"

// From 2^52 on every double is an integer already: adding 0.5 there would round to the
// next even value, so such values are taken as they are.

int32_t round_half_even_32(double x) {
    if (std::isnan(x)) {
        return 0;
    }
    // The bounds are integers and rounding is monotonic, so clamping first gives the
    // same result as rounding and then saturating.
    constexpr double low = std::numeric_limits<int32_t>::min();
    constexpr double high = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(round_clamped(x, low, high));
}

int64_t round_half_even_64(double x) {
    if (std::isnan(x)) {
        return 0;
    }
    // 2^63 is the first double beyond the int64 range on either side
    // (-2^63 itself is the smallest int64).
    if (x >= 0x1p63) {
        return std::numeric_limits<int64_t>::max();
    }
    if (x < -0x1p63) {
        return std::numeric_limits<int64_t>::min();
    }
    if (std::fabs(x) >= 0x1p52) {
        return static_cast<int64_t>(x);
    }
    return round_half_even_small(x);
}
