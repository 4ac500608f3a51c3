// Reference transforms in long double for checking real_fft: a direct O(n^2) DFT and a
// radix-2 FFT (checked against the direct DFT for small n, and used for large n).
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

using ComplexL = std::complex<long double>;

// X[k] = sum z[m] e^(sign 2 pi i m k / n), sign = +1 or -1.
std::vector<ComplexL> direct_dft(const std::vector<ComplexL>& z, int32_t sign);
std::vector<ComplexL> reference_fft(const std::vector<ComplexL>& z, int32_t sign);

// What real_fft must produce, computed with reference_fft: the packed spectrum of x
// (forward), or y[j] from a packed spectrum (backward).
std::vector<long double> reference_real_forward(const std::vector<double>& x);
std::vector<long double> reference_real_backward(const std::vector<double>& packed);
