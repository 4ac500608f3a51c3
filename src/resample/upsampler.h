// The converter for an output rate above the input rate. One process call makes one block:
// the polyphase FIR stage computes block_length (H) samples per channel at the
// intermediate rate R = K x output rate, the FFT stage filters them by overlap-add block
// convolution with the sharp low-pass at the input's Nyquist frequency, and every K-th
// filtered sample becomes an output frame. The design values are filter_design.h's.
#pragma once

#include <cstdint>

#include "resample/converter_filters.h"
#include "resample/fir/filter_design.h"
#include "resample/fir/fir_kernels.h"
#include "resample/resampler_base.h"

class Upsampler : public Resampler_base {
public:
    // For input_rate < output_rate with a supported ratio, and their design (design_resampler
    // with the preset of quality); create_resampler checks all of it. Builds the filters
    // and allocates every table and buffer; see allocated().
    Upsampler(const ResamplerDesign& design, int32_t input_rate, int32_t output_rate,
              int32_t input_float, int32_t output_float, int32_t input_bits,
              int32_t output_bits, int32_t channels, int32_t quality);
    ~Upsampler() override;

    int32_t process(const uint8_t* data, int32_t available, bool finish) override;

    // Whether the constructor got all its memory; an object without it must not be used.
    bool allocated() const;

    const ResamplerDesign design;  // K, M, H, F and the rest
    FirFilter fir_filter;          // M x K table entries, advancing by channels or 0 samples
    FftFilter fft_filter;
    double* history;  // (fir_taps + H) interleaved frames of input not yet passed
    double* staging;  // (H div K + 1) interleaved output frames of the block
    double* overlap;  // (H div K + 1) interleaved frames: the previous block's tail
    double* work;     // per channel F values, channel c at c x F
    int32_t fir_time = 0;     // common-grid time of the next FIR output; history frame f at f x M
    int32_t phase_index = 0;  // table index of the next FIR output, 0 ... M x K - 1
    int32_t decimation_offset = 0;  // index in the block of the first retained FFT-stage sample
    int32_t history_frames = 0;     // frames held in history

private:
    // The history frames the next block's FIR windows reach: those held plus the block's new input.
    int32_t history_frames_needed() const;

    UpsamplerFir fir_kernel;  // the FIR loop for fir_taps and channels
};
