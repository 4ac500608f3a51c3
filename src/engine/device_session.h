// The device session: loading and setting up the driver for a stream, negotiating rate,
// feed format and channels, stopping a started driver for a change, the close that takes
// the whole engine down, and the re-open after a driver's reset. Below the stream
// operations, which call it; it calls only the ring feed, the resampler link and the
// layers below the engine.
#pragma once

#include <cstdint>

#include "engine/engine.h"

// Opens the device if needed and sets it up for the stream; answers the latency in
// milliseconds, or -1 after closing everything.
int32_t open_stream(OutputEngine& e, uint32_t rate, int32_t bits, int32_t channels);
// Stops a started driver for a close, a seek or a rate or channel change: what is queued is
// dropped, blocked writes end, and the driver waits for the start rule again.
void stop_for_change(OutputEngine& e);
void close_device(OutputEngine& e);
// With the driver stopped: nothing queued, no partial frame carried, writes stored again.
void empty_rings(OutputEngine& e);
// Carries out a pending reset: close, re-open with the stream's own format, and continue
// the position from what the client had written. False (the client told) when the re-open
// failed.
bool reopen_after_reset(OutputEngine& e);

// Why the last stream open failed (open_ok after a success); any thread.
OpenFailureRecord last_open_failure(OutputEngine& e);
// The message of a driver whose init failed, once per distinct message: nullptr when there
// is none or the client has been told it already.
const char* untold_driver_error(OutputEngine& e);

// A successful open has just set the device up afresh: resets asked for before it, also
// those a driver sends while being set up, have nothing left to do.
void clear_reset_requests(OutputEngine& e);
// Between streams, with the device held open for a gapless next one.
bool held_open_between_streams(const OutputEngine& e);
