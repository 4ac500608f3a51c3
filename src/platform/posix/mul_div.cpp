// The Windows MulDiv rule, computed here: a * b / c with a 64-bit intermediate, rounded to
// the nearest integer with halves away from zero; -1 when c is 0 or the result does not
// fit, where "fits" follows MulDiv and excludes INT32_MIN.
#include "platform/platform.h"

int32_t mul_div(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    int64_t product = static_cast<int64_t>(a) * b;
    bool negative = (product < 0) != (c < 0);
    // |a * b| < 2^62 and |c| <= 2^31, so neither the magnitudes nor the sum overflow.
    uint64_t magnitude = product < 0 ? 0 - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
    uint64_t divisor = c < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(c)) : static_cast<uint64_t>(c);
    uint64_t quotient = (magnitude + divisor / 2) / divisor;
    if (quotient > 2147483647u) return -1;
    int32_t result = static_cast<int32_t>(quotient);
    return negative ? -result : result;
}
