// Kaiser-windowed sinc filters: the design rules and the window itself.
#pragma once

#include <cstdint>

// Kaiser's beta for a stopband attenuation in dB.
double kaiser_beta(double attenuation_db);
// Kaiser's length rule: a filter of transition width tw at sample rate fs needs about
// length_factor x fs / tw taps.
double length_factor(double attenuation_db);
// The modified Bessel function of the first kind of order zero, to full binary64 accuracy
// for |x| <= 18 (and beyond).
double bessel_i0(double x);
// The Kaiser window of odd length L at tap n, |n| <= (L - 1) / 2, normalised to 1 at n = 0.
double kaiser_window(int32_t n, int32_t length, double beta);
// Tap n of the low-pass with cutoff f (Hz) at sample rate `rate`, gain G, windowed by the
// Kaiser window of length L: G (2f / rate) sinc(2 pi f n / rate) kaiser_window(n, L, beta).
double windowed_sinc(int32_t n, double cutoff_hz, double rate, double gain, int32_t length,
                     double beta);

// The same two with bessel_i0(beta) computed once by the caller, for filters of many taps.
double kaiser_window(int32_t n, int32_t length, double beta, double i0_beta);
double windowed_sinc(int32_t n, double cutoff_hz, double rate, double gain, int32_t length,
                     double beta, double i0_beta);
