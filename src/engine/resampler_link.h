// The engine's side of the resampler: the request block it drives the worker with.
#pragma once

#include <cstdint>

#include "engine/engine.h"

// The rate and sample format entering the converters.
struct FeedInput {
    uint32_t rate;
    bool is_float;
    int32_t bits;
};

// True when the linked resampler (or the recorded absence of one) already serves this
// input; otherwise the caller puts everything accepted so far into the rings before
// replace_resampler.
bool resampler_serves(const OutputEngine& e, const ResamplerInput& in);
// Destroys the linked resampler and puts a new one in front of the converters when the
// stream's rate differs from the latched resample rate; records the input either way.
// When no resampler can be made for the pair (an unsupported ratio), nothing is linked.
void replace_resampler(OutputEngine& e, const ResamplerInput& in);
// Records the input the linked resampler (or none) serves.
void record_resampler_input(OutputEngine& e, const ResamplerInput& in);
// A request block with the create fields for a resampler from in to the latched rate.
ResampleRequest* new_resampler_request(const OutputEngine& e, const ResamplerInput& in);
// Of frames output frames now at the front of the resampler's output, those that still
// belong to its input: after a finish, the rest is the response to the last block's
// silent padding, which a stream's end cuts off.
int64_t output_frames_due(const OutputEngine& e, int64_t frames);
// The feed after the linked resampler, if any: its output rate and 64-bit floating point.
FeedInput resampled_feed(const OutputEngine& e, const FeedInput& in);
// Destroys the resampler, if one is linked, and frees its request block.
void unlink_resampler(OutputEngine& e);
// Forgets the input the resampler was made for, so that the next link replaces it.
void forget_resampler_input(OutputEngine& e);
// A new resampler, or its buffers reset: nothing has gone in or come out yet.
void restart_resampler_counts(OutputEngine& e);
// One request to the linked resampler's worker (see resample/resample_request.h).
void resampler_call(OutputEngine& e, int32_t command);
