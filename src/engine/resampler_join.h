// The join between two resamplers while the device plays on (a stream of another rate or
// sample format follows on a device kept open): the old resampler's last output waits in
// the engine's ResamplerJoin until the new one's response before its stream's start has
// been added onto it, so that the sum of the two filters' responses carries the signal
// across without a step, and no frame of either stream is lost.
#pragma once

#include <cstdint>

#include "engine/engine.h"

// Whether the linked resampler's output can be joined to that of a new one for next:
// both need a resampler, with the same channels, and the old one's input is not finished.
bool resampler_join_possible(const OutputEngine& e, const ResamplerInput& next);

// Finishes the linked resampler's input, keeps its output's end in the join, destroys it
// and links a resampler for next. While the new one is made (filter design takes tens of
// milliseconds at the higher qualities), the rings are fed from the kept output.
void hand_over_resampler(OutputEngine& e, const ResamplerInput& next);

// One write's part during a join: hands the n bytes at data to the new resampler, adds its
// output onto the held frames, and stores into the rings what is ready, as far as there is
// room. Answers true while the join goes on (the new output then waits its turn).
bool feed_join(OutputEngine& e, int32_t n, const uint8_t* data);

// The new input is finished: what the new resampler gave is all it adds to the join.
void finish_join(OutputEngine& e);

// Drops the join (the rings were emptied, or the device closes).
void drop_join(OutputEngine& e);
