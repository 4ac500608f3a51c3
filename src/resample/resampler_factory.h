// The factory the resampling worker's create request uses.
#pragma once

#include <cstdint>

#include "resample/resampler_base.h"

// A new Upsampler (input_rate < output_rate) or Downsampler (input_rate > output_rate) for
// the given formats, or nullptr when there is nothing to build or it cannot be built:
// equal rates, a rate of 0 or below, an unsupported ratio, rates whose design does not fit
// in int32 arithmetic or whose buffers would exceed the int32 byte range or together take
// more than 256 MiB (no pair of rates from 8 kHz to 768 kHz comes near), a channel count
// below 1, a sample format decode_frames or encode_frames does not know (is_float 0 or 1
// with 8, 16, 24 or 32 integer bits, or 32 or 64 float bits), or memory that cannot be had.
// A quality outside 0 to 3 is clamped into that range. The caller deletes the object.
Resampler_base* create_resampler(int32_t input_rate, int32_t output_rate, int32_t input_float,
                                 int32_t output_float, int32_t input_bits, int32_t output_bits,
                                 int32_t channels, int32_t quality);
