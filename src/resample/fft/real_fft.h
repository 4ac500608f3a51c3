// In-place real FFT of a power-of-two length, used by the resamplers for fast convolution.
//
// Forward: data holds x[0..n-1] on entry and the packed spectrum on return:
//   data[0] = R[0], data[1] = R[n/2], data[2k] = R[k], data[2k+1] = I[k] for 0 < k < n/2,
//   with R[k] + i I[k] = sum over j of x[j] e^(+2 pi i j k / n) (note the plus sign).
// Backward: data holds a packed spectrum and on return
//   y[j] = (R[0] + R[n/2] cos(pi j)) / 2 + sum for 0 < k < n/2 of R[k] cos(2 pi j k / n)
//          + I[k] sin(2 pi j k / n),
// so forward then backward gives n/2 times the input. Nothing is ever scaled.
//
// fft_work (int32, at least 2 + sqrt(n/2) entries) and fft_table (binary64, at least n/2
// entries) belong to the caller. Set fft_work[0] = 0 before the first call: that call builds
// the trigonometric tables, which then serve every n up to the one they were built for and
// are rebuilt only when a longer n comes along. fft_work[2..] is scratch.
#pragma once

#include <cstdint>

void real_fft(double* data, int32_t n, int32_t direction, int32_t* fft_work, double* fft_table);
