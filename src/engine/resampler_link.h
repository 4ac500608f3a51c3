// The engine's side of the resampler: the request block it drives the worker with.
#pragma once

#include <cstdint>

struct ResampleRequest;

// Puts a resampler in front of the converters when the stream's rate differs from the
// latched resample rate; rate, is_float and bits become the resampler's output format.
// When no resampler can be made for the pair (an unsupported ratio), nothing is linked and
// the stream keeps its own format.
void link_resampler(uint32_t* rate, int32_t* is_float, int32_t* bits, int32_t channels);
// Destroys the resampler, if one is linked, and frees its request block.
void unlink_resampler();
// One request to the linked resampler's worker (see resample/resample_request.h).
void resampler_call(int32_t command);
