/*
 * Computes a * b / c through a 64-bit product, rounded to nearest.
 */
#include <windows.h>

#include "platform/platform.h"

int32_t mul_div(int32_t a, int32_t b, int32_t c) { return MulDiv(a, b, c); }
