// The quality presets of the resamplers, chosen by resample_quality.
#pragma once

#include <cstdint>

#include "resample/fir/filter_design.h"

// Quality 0 to 3: deeper stopbands, sharper FFT filters, longer blocks and more delay as
// the number grows.
bool resampler_quality_known(int32_t quality);
// The preset of a known quality; any other value gets preset 0, the cheapest one.
ResamplerPreset resampler_preset(int32_t quality);
