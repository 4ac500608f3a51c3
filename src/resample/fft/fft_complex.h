// The complex transform inside real_fft: n/2 complex values (a[2m], a[2m+1]) in place,
// Z[k] = sum z[m] e^(+2 pi i m k / (n/2)) forward and with e^(-...) backward, bins in
// natural order. w is the twiddle table of nw entries, built for at least this n (n >= 4).
#pragma once

#include <cstdint>

#include "resample/fft/fft_stages.h"

void complex_transform(const FftStages& stages, double* a, int32_t n, bool backward,
                       int32_t* offsets, const double* w, int32_t nw);

// For n >= 64 and stages with adjoints: the forward transform with its bins left in
// bit-reversed order (upper_zero: the last n/2 doubles are zeros and are not read), and the
// backward transform of bins given in bit-reversed order (the adjoint stages in reverse
// order), whose output is in natural order.
void complex_transform_to_bit_reversed(const FftStages& stages, double* a, int32_t n,
                                       const double* w, int32_t nw, bool upper_zero);
void complex_transform_from_bit_reversed(const FftStages& stages, double* a, int32_t n,
                                         const double* w, int32_t nw);
