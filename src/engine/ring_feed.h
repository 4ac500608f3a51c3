// Feeding the rings: the client's bytes or the resampler's output become whole frames,
// converted into every active channel's ring, waiting in 1 ms steps while the rings are
// full, and the driver is started by the start rule. Below the device session and the
// stream operations, which both feed the rings; it calls nothing above it.
#pragma once

#include <cstdint>

#include "engine/engine.h"

// Bytes the client may write now, from the room in the rings.
int32_t room_in_client_bytes(const OutputEngine& e);
// The writable answer: the room, and with a resampler the input it still wants before it
// can make its next block.
int32_t writable_client_bytes(const OutputEngine& e);

// Stores up to frames feed frames from source into the rings without waiting for room;
// answers the frames stored.
int32_t store_frames_now(OutputEngine& e, const uint8_t* source, int32_t frames);

// The client bytes that room frames of the rings take; and the other way round, the room
// that bytes client bytes need.
int32_t client_bytes_for_room(const OutputEngine& e, int32_t room);
int32_t room_for_client_bytes(const OutputEngine& e, int32_t bytes);

// Stores whole frames of the n client bytes at data (the carried partial frame first) or,
// with a resampler, of its output once the n bytes went in (one request to the worker)
// into the rings. n is 0 for a flush, which also starts the driver (drain).
void feed_frames(OutputEngine& e, int32_t n, const uint8_t* data, bool drain);

// Puts everything accepted so far into the rings: finishes the resampler's input (once)
// and moves what it holds into the rings as they drain; without a resampler, starts the
// driver (a partial frame stays behind).
void flush_stream(OutputEngine& e);
