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

// The table of the convolution without permutations (convolve_block): 2 x fft_length
// doubles. Only this processor's AVX2 stages do that convolution, for lengths from 64 on.
int64_t convolution_table_length(int32_t fft_length);
bool convolution_table_supported(int32_t fft_length);
// Fills table from the filter's packed spectrum, with fft_work and fft_table built for at
// least n (by the spectrum's own transform): real_fft's two split passes and the product
// with the spectrum, folded into two factors per bin of the half-length complex transform,
// in the order in which its stages leave the bins. False when this processor's stages do
// not do that convolution.
bool build_convolution_table(const double* spectrum, int32_t n, const int32_t* fft_work,
                             const double* fft_table, double* table);

// block holds `filled` samples; zeroes the rest of its fft_length values, transforms them,
// multiplies by the filter's spectrum and transforms back. The spectrum carries the 2 / F
// scaling of the unscaled backward transform, so block then holds the linear convolution
// of the samples with the filter (filled + filter length - 1 <= F: nothing wraps around).
// With a convolution table (build_convolution_table) the product is taken on the bins in
// the order the forward stages leave them and the backward stages take them in that order,
// so that neither transform permutes; without one (nullptr) through real_fft's steps.
void convolve_block(double* block, int32_t filled, const double* spectrum,
                    const double* convolution_table, int32_t fft_length, int32_t* fft_work,
                    double* fft_table);
