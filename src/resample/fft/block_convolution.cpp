#include "resample/fft/block_convolution.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "resample/fft/fft_bit_reverse.h"
#include "resample/fft/fft_complex.h"
#include "resample/fft/fft_stages.h"

void multiply_spectra_sse2(double* x, const double* h, int32_t n) {
    x[0] *= h[0];
    x[1] *= h[1];
    // (a, b) x (c, d) = (ac - bd, ad + bc): (a c, b c) plus (b d, a d) with the low lane negated.
    const __m128d negate_low = _mm_set_pd(0.0, -0.0);
    for (int32_t i = 2; i < n; i += 2) {
        __m128d ab = _mm_loadu_pd(x + i);
        __m128d cd = _mm_loadu_pd(h + i);
        __m128d ba = _mm_shuffle_pd(ab, ab, 1);
        __m128d ac_bc = _mm_mul_pd(ab, _mm_unpacklo_pd(cd, cd));
        __m128d bd_ad = _mm_mul_pd(ba, _mm_unpackhi_pd(cd, cd));
        _mm_storeu_pd(x + i, _mm_add_pd(ac_bc, _mm_xor_pd(bd_ad, negate_low)));
    }
}

void multiply_spectra(double* x, const double* h, int32_t n) {
    static void (*const chosen)(double*, const double*, int32_t) =
        fft_avx2_supported() ? multiply_spectra_avx2 : multiply_spectra_sse2;
    chosen(x, h, n);
}

int64_t convolution_table_length(int32_t fft_length) {
    return 2 * static_cast<int64_t>(fft_length);
}

bool convolution_table_supported(int32_t fft_length) {
    return fft_length >= 64 && fft_stages().pair_products != nullptr;
}

namespace {

using Complex = std::complex<double>;

// The factors of one position of the bit-reversed bins: it becomes a z + b conj(z_partner).
struct PairFactors {
    Complex a, b;
};

// The forward split, the product with the spectrum and the backward split of real_fft,
// folded into one pair of factors per bin of the half-length complex transform. For bin k
// and its partner N - k (N = n/2) with the split weight w of the lower of the two:
//   lower:  a = |1 - w|^2 H(k) + |w|^2 conj(H(N - k)),  b = g H(k) + conj(g) conj(H(N - k))
//   higher: the same a, and b = conj(g) H(k) + g conj(H(N - k)),  with g = w (1 - conj(w)).
// Bin 0 carries the real bins 0 and n/2, and bin N/2 is its own partner.
PairFactors factors_of_bin(int32_t k, const double* h, int32_t n, int32_t nc, const double* c) {
    const int32_t points = n / 2;
    if (k == 0) return {Complex(0.5 * (h[0] + h[1]), 0), Complex(0, 0.5 * (h[0] - h[1]))};
    if (2 * k == points) return {Complex(h[points], h[points + 1]), Complex(0, 0)};
    const int32_t lower = std::min(k, points - k);
    const int32_t kk = lower * (2 * nc / points);
    const Complex w(0.5 - c[nc - kk], c[kk]);
    const Complex own(h[2 * k], h[2 * k + 1]);
    const Complex partner(h[2 * (points - k)], h[2 * (points - k) + 1]);
    const double one_less = std::norm(1.0 - w);
    const double weight = std::norm(w);
    const Complex g = w * std::conj(1.0 - w);
    const Complex a = one_less * own + weight * std::conj(partner);
    const Complex b = k == lower ? g * own + std::conj(g) * std::conj(partner)
                                 : std::conj(g) * own + g * std::conj(partner);
    return {a, b};
}

void store_pair(double* t, Complex first, Complex second) {
    t[0] = first.real();
    t[1] = first.imag();
    t[2] = second.real();
    t[3] = second.imag();
}

}  // namespace

bool build_convolution_table(const double* spectrum, int32_t n, const int32_t* fft_work,
                             const double* fft_table, double* table) {
    if (!convolution_table_supported(n) || fft_work[0] * 4 < n || fft_work[1] * 4 < n) return false;
    const int32_t points = n / 2;
    const int32_t nc = fft_work[1];
    const double* c = fft_table + fft_work[0];
    // Which bin the stages leave at each position: the permutation that puts them in order
    // moves position p's value to the bin's place, and it is its own inverse.
    std::vector<double> bins(n, 0.0);
    for (int32_t p = 0; p < points; p++) bins[2 * p] = p;
    std::vector<int32_t> offsets(static_cast<size_t>(std::sqrt(static_cast<double>(n))) + 2);
    bit_reverse(bins.data(), n, offsets.data());
    auto bin_at = [&](int32_t p) { return static_cast<int32_t>(bins[2 * p]); };
    // The partners mirror each other within every octave of positions.
    if (bin_at(0) != 0 || 2 * bin_at(1) != points) return false;
    for (int32_t octave = 2; octave < points; octave *= 2) {
        for (int32_t p = octave; p < 2 * octave; p++) {
            if (bin_at(p) + bin_at(3 * octave - 1 - p) != points) return false;
        }
    }
    double* t = table;
    for (int32_t p = 0; p < 4; p++, t += 4) {
        PairFactors f = factors_of_bin(bin_at(p), spectrum, n, nc, c);
        t[0] = f.a.real();
        t[1] = f.a.imag();
        t[2] = f.b.real();
        t[3] = f.b.imag();
    }
    for (int32_t octave = 4; octave < points; octave *= 2) {
        for (int32_t p = octave, q = 2 * octave - 2; p < q; p += 2, q -= 2, t += 16) {
            PairFactors f0 = factors_of_bin(bin_at(p), spectrum, n, nc, c);
            PairFactors f1 = factors_of_bin(bin_at(p + 1), spectrum, n, nc, c);
            PairFactors b0 = factors_of_bin(bin_at(q + 1), spectrum, n, nc, c);
            PairFactors b1 = factors_of_bin(bin_at(q), spectrum, n, nc, c);
            store_pair(t, f0.a, f1.a);
            store_pair(t + 4, f0.b, f1.b);
            store_pair(t + 8, b0.a, b1.a);
            store_pair(t + 12, b0.b, b1.b);
        }
    }
    return true;
}

void convolve_block(double* block, int32_t filled, const double* spectrum,
                    const double* convolution_table, int32_t fft_length, int32_t* fft_work,
                    double* fft_table) {
    const FftStages& stages = fft_stages();
    if (convolution_table == nullptr) {
        std::fill(block + filled, block + fft_length, 0.0);
        convolve_using(stages, block, fft_length, spectrum, fft_work, fft_table);
        return;
    }
    // The first stage takes a zero upper half as read: only the lower half needs zeros.
    const bool upper_zero = filled <= fft_length / 2;
    std::fill(block + filled, block + (upper_zero ? fft_length / 2 : fft_length), 0.0);
    const int32_t nw = fft_work[0];
    complex_transform_to_bit_reversed(stages, block, fft_length, fft_table, nw, upper_zero);
    stages.pair_products(block, fft_length, convolution_table);
    complex_transform_from_bit_reversed(stages, block, fft_length, fft_table, nw);
}
