// The FFT stage of both converters: the linear convolution of one block with the long
// filter, through real_fft (real_fft.h) and the filter's packed spectrum.
#pragma once

#include <cstdint>

// Multiplies the packed spectrum x (real_fft's layout, n values) by the packed spectrum h,
// bin by bin: elements 0 and 1 are real, each pair (2k, 2k+1) a complex value.
void multiply_spectra(double* x, const double* h, int32_t n);
// The same with SSE2, and with AVX2 and FMA (only where fft_avx2_supported() holds);
// multiply_spectra is the fastest of the two for this processor.
void multiply_spectra_sse2(double* x, const double* h, int32_t n);
void multiply_spectra_avx2(double* x, const double* h, int32_t n);

// block holds `filled` samples; zeroes the rest of its fft_length values, transforms them,
// multiplies by the filter's spectrum and transforms back. The spectrum carries the 2 / F
// scaling of the unscaled backward transform, so block then holds the linear convolution
// of the samples with the filter (filled + filter length - 1 <= F: nothing wraps around).
void convolve_block(double* block, int32_t filled, const double* spectrum, int32_t fft_length,
                    int32_t* fft_work, double* fft_table);
