// The engine's side of the resampler: the request block it drives the worker with.
#pragma once

#include <cstdint>

// Puts a resampler in front of the converters when the stream's rate differs from the
// latched resample rate; rate, is_float and bits become the resampler's output format.
void link_resampler(uint32_t* rate, int32_t* is_float, int32_t* bits, int32_t channels);
// Destroys the resampler, if one is linked, and frees its request block.
void unlink_resampler();
