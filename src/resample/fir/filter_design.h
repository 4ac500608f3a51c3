// The filter design of the two converters. Both work in two stages: a polyphase FIR stage
// that changes the rate by a rational factor on a common rate grid, with a wide transition
// band and few taps per phase, and an FFT stage that applies one long, sharp, linear-phase
// low-pass by block convolution at an intermediate rate. The Upsampler runs the FIR stage
// from the input rate to K x output rate, filters, then keeps every K-th sample; the
// Downsampler stuffs K - 1 zeros after every input sample, filters at K x input rate, then
// runs the FIR stage to the output rate. K, the stage factor, is 1, 2 or 3.
#pragma once

#include <cstdint>

// What a design asks of its filters; the quality presets (resampler_presets.h) are four
// of these.
struct ResamplerPreset {
    double attenuation_db;       // stopband attenuation of every filter
    double max_transition_hz;    // widest transition band allowed for the FFT filter
    int32_t base_filter_length;  // shortest FFT filter length plus one
};

int32_t rate_gcd(int32_t a, int32_t b);
// K from r, the smaller side of the reduced rate ratio: 1 if r = 1, else 2 if r is even,
// else 3 (ratio_supported guarantees that 3 divides r then).
int32_t stage_factor(int32_t r);

// The FFT length rule at rate R: the first L = j P - 1 (j = 1, 2, 4, ...) whose transition
// width tw = D R / (L - 1) is below T; F = 2 j P, H = F / 2.
struct FftLengths {
    int32_t filter_length;  // L, odd
    int32_t fft_length;     // F
    int32_t block_length;   // H
    double transition_hz;   // tw of the chosen L
};
FftLengths fft_length_rule(double rate, double length_factor, double max_transition_hz,
                           int32_t base_filter_length);

// Everything a converter follows that the two rates and the preset decide: computed once,
// before the converter is built, and held by it.
struct ResamplerDesign {
    int32_t rate_gcd;
    int32_t stage_factor;       // K
    int32_t common_rate;        // C, the least common multiple of the two rates
    int32_t intermediate_rate;  // R: K x output rate (Upsampler), K x input rate (Downsampler)
    int32_t phase_count;        // M: FIR phases
    int32_t output_step;        // FIR output step on the common grid: S (Up), Q (Down)
    int32_t fir_length;         // N, odd
    int32_t fir_taps;           // N div M + 1 taps per phase
    double cutoff_fir;          // Hz; 0 when there is no FIR filter (Downsampler, K = 1)
    double fir_gain;            // C / (the FIR stage's input rate): the interpolation gain
    int32_t fft_filter_length;  // L, odd
    int32_t fft_length;         // F
    int32_t block_length;       // H
    double cutoff_fft;          // Hz
    double fft_gain;            // 1 (Up), K (Down: the zero stuffing divides the level by K)
    double beta;                // Kaiser's beta of every filter
    int32_t leading_silence_frames;  // zero frames the Upsampler's history starts with
    int32_t discard_frames;     // output frames dropped at the start (x channels: samples)
};

// The one design of the converter from input_rate to output_rate: the Upsampler's for
// input_rate < output_rate, the Downsampler's for input_rate > output_rate. The rates differ,
// their ratio is supported (ratio_supported) and their common rate fits in int32.
ResamplerDesign design_resampler(int32_t input_rate, int32_t output_rate,
                                 const ResamplerPreset& preset);

// Entries of the int32 work array of real_fft for the FFT length F: trunc(sqrt(F) + 2).
int32_t fft_work_length(int32_t fft_length);

// The FIR coefficients: phase_count rows of fir_taps values in one array, row p starting at
// element p x fir_taps. Row p holds the prototype taps p, p + M, p + 2M, ... (tap k is
// windowed_sinc at n = k - (N - 1)/2, and taps n and -n are made exactly equal); cells past
// the prototype's end are 0. Without a FIR filter the one coefficient is 1.
void fill_fir_coefficients(double* coefficients, const ResamplerDesign& design);

// The FFT filter's spectrum (fft_length values, packed as real_fft packs them), scaled by
// 2 / F for the unscaled backward transform. Sets fft_work[0] to 0 and transforms, which
// builds the tables in fft_work and fft_table (fft_work_length and F/2 entries) that serve
// every later transform of the converter.
void fill_filter_spectrum(double* spectrum, const ResamplerDesign& design, int32_t* fft_work,
                          double* fft_table);

// The FIR phase table (distance on the common grid from FIR output i to the next FIR input
// at or after it) and advance table (how far the window moves from output i to output i+1).
// Upsampler: phase_count x K entries, advance in interleaved samples (channels or 0).
void fill_upsampler_phase_tables(int32_t* phase_table, int32_t* advance_table,
                                 const ResamplerDesign& design, int32_t channels);
// Downsampler: phase_count entries, advance in samples of one channel.
void fill_downsampler_phase_tables(int32_t* phase_table, int32_t* advance_table,
                                   const ResamplerDesign& design);
