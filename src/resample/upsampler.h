// The converter for an output rate above the input rate. One process call makes one block:
// the polyphase FIR stage computes block_length (H) samples per channel at the
// intermediate rate R = K x output rate, the FFT stage filters them by overlap-add block
// convolution with the sharp low-pass at the input's Nyquist frequency, and every K-th
// filtered sample becomes an output frame. The design values are filter_design.h's.
#pragma once

#include <cstdint>

#include "resample/fir_kernels.h"
#include "resample/resampler_base.h"

class Upsampler : public Resampler_base {
public:
    // For input_rate < output_rate with a supported ratio (create_resampler checks both).
    // Designs the filters and allocates every table and buffer; see allocated().
    Upsampler(int32_t input_rate, int32_t output_rate, int32_t input_float, int32_t output_float,
              int32_t input_bits, int32_t output_bits, int32_t channels, int32_t quality);
    ~Upsampler() override;

    int32_t process(const uint8_t* data, int32_t available, bool finish) override;

    // Whether the constructor got all its memory; an object without it must not be used.
    bool allocated() const;

    int32_t rate_gcd;
    int32_t stage_factor;       // K
    int32_t common_rate;        // C
    int32_t intermediate_rate;  // R
    double* fir_rows;           // phase_count rows of fir_taps coefficients, row r at r x fir_taps
    double* fir_paired_rows = nullptr;  // two channels only: FirTables::paired_rows
    double* filter_spectrum;    // fft_length values, packed as real_fft packs them
    int32_t fir_length;
    int32_t fir_taps;
    int32_t phase_count;  // M
    int32_t fft_filter_length;
    int32_t fft_length;       // F
    int32_t fft_base_length;  // the preset's base_filter_length
    int32_t* phase_table;     // M x K entries: the row of each FIR output
    int32_t* advance_table;   // M x K entries: channels or 0 samples
    int32_t* fft_work;
    double* fft_table;          // F / 2 values
    double* convolution_table = nullptr;  // block_convolution.h; none where not supported
    double* history;            // (fir_taps + H) interleaved frames of input not yet passed
    double* staging;            // (H div K + 1) interleaved output frames of the block
    double* overlap;            // (H div K + 1) interleaved frames: the previous block's tail
    double* work;               // per channel F values, channel c at c x F
    int32_t block_length;       // H
    int32_t fir_time;           // common-grid time of the next FIR output; history frame f at f x M
    int32_t phase_index;        // table index of the next FIR output, 0 ... M x K - 1
    int32_t decimation_offset;  // index in the block of the first retained FFT-stage sample
    int32_t history_frames;     // frames held in history

private:
    int32_t output_step;      // S = C / R: FIR output step on the common grid
    UpsamplerFir fir_kernel;  // the FIR loop for fir_taps and channels
};
