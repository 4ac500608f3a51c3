/*
 * Computes discrete Fourier transforms two ways over one shared root function: a direct double
 * sum, and a radix-2 transform that needs a power-of-two length. The real-data wrappers translate
 * between the packed layout and a full complex spectrum, then run the radix-2 route with sign +1
 * forward and -1 backward. No 1/n scaling is applied, so forward then backward returns the input
 * times n/2.
 */
#include "fft_reference.h"

#include <cmath>

namespace {

const long double pi_l = 3.141592653589793238462643383279502884L;

// e^(sign 2 pi i k / n) with the angle reduced to [0, 2 pi) exactly first.
ComplexL unit_root(int64_t k, int64_t n, int32_t sign) {
    // The integer remainder keeps large products m * k from costing angle precision: k = 10, n = 8
    // becomes 2, a quarter turn.
    long double angle = 2 * pi_l * static_cast<long double>(k % n) / n;
    return {std::cos(angle), sign * std::sin(angle)};
}

}  // namespace

std::vector<ComplexL> direct_dft(const std::vector<ComplexL>& z, int32_t sign) {
    int64_t n = static_cast<int64_t>(z.size());
    std::vector<ComplexL> out(n);
    for (int64_t k = 0; k < n; k++) {
        ComplexL sum = 0;
        for (int64_t m = 0; m < n; m++) sum += z[m] * unit_root(m * k, n, sign);
        out[k] = sum;
    }
    return out;
}

std::vector<ComplexL> reference_fft(const std::vector<ComplexL>& z, int32_t sign) {
    int64_t n = static_cast<int64_t>(z.size());
    std::vector<ComplexL> a(n);
    int32_t bits = 0;
    while ((int64_t{1} << bits) < n) bits++;
    for (int64_t i = 0; i < n; i++) {
        int64_t r = 0;
        // Reverses the low bits of i, so for n = 8 input 3 (011) lands in slot 6 (110), the order
        // the in-place butterflies need.
        for (int32_t b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
        a[r] = z[i];
    }
    std::vector<ComplexL> roots(n / 2 + 1);
    for (int64_t k = 0; k <= n / 2; k++) roots[k] = unit_root(k, n, sign);
    for (int64_t len = 2; len <= n; len *= 2) {
        // One table serves each stage: for n = 8, len = 4 the stride is 2, picking roots 0 and 2.
        int64_t stride = n / len;
        for (int64_t start = 0; start < n; start += len) {
            for (int64_t j = 0; j < len / 2; j++) {
                ComplexL u = a[start + j];
                ComplexL v = a[start + j + len / 2] * roots[j * stride];
                a[start + j] = u + v;
                a[start + j + len / 2] = u - v;
            }
        }
    }
    return a;
}

std::vector<long double> reference_real_forward(const std::vector<double>& x) {
    int64_t n = static_cast<int64_t>(x.size());
    std::vector<ComplexL> z(x.begin(), x.end());
    std::vector<ComplexL> spectrum = reference_fft(z, +1);
    std::vector<long double> packed(n);
    // Bins 0 and n/2 of real input have no imaginary part, so they share the first two slots; n
    // must be at least 2.
    packed[0] = spectrum[0].real();
    packed[1] = spectrum[n / 2].real();
    for (int64_t k = 1; k < n / 2; k++) {
        packed[2 * k] = spectrum[k].real();
        packed[2 * k + 1] = spectrum[k].imag();
    }
    return packed;
}

std::vector<long double> reference_real_backward(const std::vector<double>& packed) {
    // With the Hermitian spectrum W (W[0] = R[0], W[n/2] = R[n/2], W[k] = R[k] + i I[k] and
    // W[n-k] its conjugate), sum W[k] e^(-2 pi i j k / n) is twice the wanted y[j].
    int64_t n = static_cast<int64_t>(packed.size());
    std::vector<ComplexL> w(n);
    w[0] = packed[0];
    // For n = 1, n / 2 is 0 and this would overwrite w[0].
    if (n > 1) w[n / 2] = packed[1];
    for (int64_t k = 1; k < n / 2; k++) {
        w[k] = ComplexL(packed[2 * k], packed[2 * k + 1]);
        w[n - k] = std::conj(w[k]);
    }
    std::vector<ComplexL> sum = reference_fft(w, -1);
    std::vector<long double> y(n);
    for (int64_t j = 0; j < n; j++) y[j] = sum[j].real() / 2;
    return y;
}
