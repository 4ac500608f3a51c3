#include "resample/fir/filter_design.h"

#include <algorithm>
#include <cmath>

#include "resample/fft/real_fft.h"
#include "resample/fir/kaiser.h"

namespace {

// N = trunc((C / B) D + 1), made odd.
int32_t fir_length_for(int32_t common_rate, int32_t transition, double d) {
    int32_t n = static_cast<int32_t>(static_cast<double>(common_rate) / transition * d + 1);
    if (n % 2 == 0) n += 1;
    return n;
}

// The FIR stage's filter on the common grid, for the phase count already set: its
// transition band runs from in/2 up to R/2, and its gain is C / (the stage's input rate).
void design_fir_stage(ResamplerDesign* d, int32_t in, int32_t fir_input_rate, double factor) {
    int32_t transition = d->intermediate_rate / 2 - in / 2;
    d->cutoff_fir = 0.5 * transition + in / 2;
    d->fir_length = fir_length_for(d->common_rate, transition, factor);
    d->fir_taps = d->fir_length / d->phase_count + 1;
    d->fir_gain = static_cast<double>(d->common_rate) / fir_input_rate;
}

}  // namespace

int32_t rate_gcd(int32_t a, int32_t b) {
    while (b != 0) {
        int32_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

int32_t stage_factor(int32_t r) {
    if (r == 1) return 1;
    if (r % 2 == 0) return 2;
    return 3;
}

FftLengths fft_length_rule(double rate, double d, double max_transition_hz, int32_t p) {
    // The cap only keeps absurd rates from overflowing int32; no preset comes near it.
    const int32_t longest = 1 << 29;
    int32_t j = 1;
    for (;;) {
        int32_t l = j * p;
        if (l % 2 == 0) l -= 1;
        double tw = d * rate / (l - 1);
        if (tw < max_transition_hz || j * p >= longest / 2) return {l, 2 * j * p, j * p, tw};
        j *= 2;
    }
}

ResamplerDesign design_resampler(int32_t in, int32_t out, const ResamplerPreset& preset) {
    ResamplerDesign d{};
    const int32_t g = rate_gcd(in, out);
    const int32_t k = stage_factor(std::min(in, out) / g);
    const double factor = length_factor(preset.attenuation_db);
    d.rate_gcd = g;
    d.stage_factor = k;
    d.common_rate = (in / g) * out;
    d.beta = kaiser_beta(preset.attenuation_db);
    d.intermediate_rate = in < out ? out * k : in * k;
    const FftLengths fft = fft_length_rule(d.intermediate_rate, factor, preset.max_transition_hz,
                                           preset.base_filter_length);
    d.fft_filter_length = fft.filter_length;
    d.fft_length = fft.fft_length;
    d.block_length = fft.block_length;

    if (in < out) {
        d.phase_count = out / g;
        d.output_step = (in / g) / k;
        design_fir_stage(&d, in, in, factor);
        d.cutoff_fft = in / 2;
        d.fft_gain = 1;
        // The FIR stage reads ahead by half its length: leading silence stands in for that
        // delay. The FFT stage's half length is dropped at the output.
        d.leading_silence_frames = (d.fir_length / 2) / d.phase_count + 1;
        d.discard_frames = static_cast<int32_t>(
            (d.fft_filter_length * 0.5) / (static_cast<double>(d.intermediate_rate) / out));
        return d;
    }

    d.phase_count = d.common_rate / d.intermediate_rate;
    d.output_step = d.common_rate / out;
    if (k == 1) {
        // out divides in: the FIR stage only keeps every (in / out)-th sample.
        d.fir_length = 1;
        d.fir_taps = 1;
        d.cutoff_fir = 0;
        d.fir_gain = 1;
    } else {
        design_fir_stage(&d, in, d.intermediate_rate, factor);
    }
    // The transition band ends at out / 2.
    d.cutoff_fft = (out - fft.transition_hz) * 0.5;
    d.fft_gain = k;
    d.leading_silence_frames = 0;
    d.discard_frames = static_cast<int32_t>(
        (d.fir_length * 0.5) / (static_cast<double>(d.common_rate) / out) +
        (d.fft_filter_length * 0.5) / (static_cast<double>(d.intermediate_rate) / out));
    return d;
}

int32_t fft_work_length(int32_t fft_length) {
    return static_cast<int32_t>(std::sqrt(static_cast<double>(fft_length)) + 2);
}

void fill_fir_coefficients(double* coefficients, const ResamplerDesign& d) {
    int32_t m = d.phase_count;
    int32_t taps = d.fir_taps;
    std::fill(coefficients, coefficients + static_cast<int64_t>(m) * taps, 0.0);
    if (d.cutoff_fir == 0) {
        coefficients[0] = 1;
        return;
    }
    int32_t n_length = d.fir_length;
    int32_t half = (n_length - 1) / 2;
    double i0_beta = bessel_i0(d.beta);
    // The prototype is symmetric: tap -n is tap n, computed once.
    for (int32_t n = 0; n <= half; n++) {
        double tap =
            windowed_sinc(n, d.cutoff_fir, d.common_rate, d.fir_gain, n_length, d.beta, i0_beta);
        for (int32_t k : {half + n, half - n}) {
            coefficients[static_cast<int64_t>(k % m) * taps + k / m] = tap;
        }
    }
}

void fill_filter_spectrum(double* spectrum, const ResamplerDesign& d, int32_t* fft_work,
                          double* fft_table) {
    int32_t f = d.fft_length;
    int32_t l = d.fft_filter_length;
    int32_t half = (l - 1) / 2;
    double scale = 2.0 / f;
    double i0_beta = bessel_i0(d.beta);
    std::fill(spectrum, spectrum + f, 0.0);
    // The filter is symmetric: tap -n is tap n, computed once.
    for (int32_t n = 0; n <= half; n++) {
        double tap = scale * windowed_sinc(n, d.cutoff_fft, d.intermediate_rate, d.fft_gain, l,
                                           d.beta, i0_beta);
        spectrum[half + n] = tap;
        spectrum[half - n] = tap;
    }
    fft_work[0] = 0;
    real_fft(spectrum, f, 1, fft_work, fft_table);
}

void fill_upsampler_phase_tables(int32_t* phase_table, int32_t* advance_table,
                                 const ResamplerDesign& d, int32_t channels) {
    int32_t m = d.phase_count;
    int32_t s = d.output_step;
    int32_t entries = m * d.stage_factor;
    for (int32_t i = 0; i < entries; i++) {
        int32_t phase = static_cast<int32_t>((m - (static_cast<int64_t>(i) * s) % m) % m);
        phase_table[i] = phase;
        advance_table[i] = phase < s ? channels : 0;
    }
}

void fill_downsampler_phase_tables(int32_t* phase_table, int32_t* advance_table,
                                   const ResamplerDesign& d) {
    int32_t m = d.phase_count;
    int32_t q = d.output_step;
    for (int32_t i = 0; i < m; i++) {
        phase_table[i] = static_cast<int32_t>((m - (static_cast<int64_t>(i) * q) % m) % m);
    }
    for (int32_t i = 0; i < m; i++) {
        int32_t advance = (q - phase_table[i]) / m + 1;
        if (phase_table[(i + 1) % m] == 0) advance -= 1;
        advance_table[i] = advance;
    }
}
