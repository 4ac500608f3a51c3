// The converter for an output rate below the input rate. One process call makes one block:
// enough input frames to fill block_length (H) samples per channel at the intermediate rate
// R = K x input rate, with K - 1 zeros after every input sample; the FFT stage filters the
// block by overlap-add block convolution with the sharp anti-alias low-pass just below half
// the output rate, and the polyphase FIR stage resamples the filtered signal to the output
// rate. With K = 1 the FIR stage only keeps every (input / output)-th sample. The design
// values are filter_design.h's.
#pragma once

#include <cstdint>

#include "resample/converter_filters.h"
#include "resample/fir/filter_design.h"
#include "resample/fir/fir_kernels.h"
#include "resample/resampler_base.h"

class Downsampler : public Resampler_base {
public:
    // For input_rate > output_rate with a supported ratio, and their design (design_resampler
    // with the preset of quality); create_resampler checks all of it. Builds the filters
    // and allocates every table and buffer; see allocated().
    Downsampler(const ResamplerDesign& design, int32_t input_rate, int32_t output_rate,
                int32_t input_float, int32_t output_float, int32_t input_bits,
                int32_t output_bits, int32_t channels, int32_t quality);
    ~Downsampler() override;

    int32_t process(const uint8_t* data, int32_t available, bool finish) override;

    // Whether the constructor got all its memory; an object without it must not be used.
    bool allocated() const;

    const ResamplerDesign design;  // K, M, H, F and the rest; one FIR tap and phase when K = 1
    FirFilter fir_filter;          // M table entries, advancing by intermediate samples
    FftFilter fft_filter;
    double* input_staging;  // (H div K + K + 1) interleaved input frames of the block
    double* staging;        // H + 1 interleaved output frames of the block
    double* work;           // per channel F values, channel c at c x F
    // Per channel H + fir_taps + 1 values, channel c at c x (H + fir_taps + 1): the last
    // fir_taps + 1 filtered samples of the previous block, then the H of the current one.
    double* fir_history;
    int32_t stuff_offset = 0;  // index in the block of the first input sample, 0 ... K - 1
    int32_t fir_time = 0;      // common-grid time of the next FIR output; element i at i x M
    int32_t phase_index = 0;   // table index of the next FIR output, 0 ... M - 1

private:
    DownsamplerFir fir_kernel;  // the FIR loop for fir_taps
    DownsamplerStereoFir stereo_fir_kernel;  // the same for both channels of a stereo pair
};
