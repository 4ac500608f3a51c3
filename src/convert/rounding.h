// Binary64 to integer: halves go to the even neighbour, every other value to
// (|x| + 0.5) truncated with the sum formed in binary64, so 0.49999999999999994 gives 1.
// A magnitude beyond the integer range saturates to the bound of the value's own sign;
// NaN gives 0.
#pragma once

#include <cstdint>

int32_t round_half_even_32(double x);
int64_t round_half_even_64(double x);
