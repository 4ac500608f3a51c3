/*
 * Looks up one of four fixed presets by quality; the range check guards the index, so -1 or 4 gets
 * entry 0.
 */
#include "resample/resampler_presets.h"

namespace {

constexpr ResamplerPreset presets[4] = {
    {96, 8000, 1024},
    {120, 100, 16384},
    {170, 100, 16384},
    {170, 100, 65536},
};

}  // namespace

bool resampler_quality_known(int32_t quality) { return quality >= 0 && quality <= 3; }

ResamplerPreset resampler_preset(int32_t quality) {
    return presets[resampler_quality_known(quality) ? quality : 0];
}
