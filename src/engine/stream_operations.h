// The stream operations the control and real-time channels call (results as the channels
// answer them): write, flush, drain, pause, seek, end of stream, the reset requests and the
// time queries. They call down into the device session and the ring feed.
#pragma once

#include <cstdint>

#include "engine/device_session.h"
#include "engine/engine.h"
#include "engine/ring_feed.h"

// Writing and pacing.
// The writable query: first carries out a reset the driver asked for (closing and
// re-opening the device), then answers the room in client bytes.
int32_t reopen_if_reset_then_writable_bytes(OutputEngine& e);
int32_t write_stream(OutputEngine& e, const uint8_t* data, int32_t count);
// The writable query with the room signal: answers the room in client bytes (paused_answer
// while paused) and, when it is less than wanted_bytes (or a quarter of the rings), arms
// the signal for the room that makes it enough.
int32_t reopen_if_reset_then_arm_room(OutputEngine& e, int32_t wanted_bytes);

// Drain, pause, seek and end of stream.
// The playing query: first puts everything accepted so far into the rings (flush_stream),
// then answers 1 while audio is still queued.
int32_t flush_then_report_playing(OutputEngine& e);
int32_t pause_stream(OutputEngine& e, bool pause);
void seek_stream(OutputEngine& e, int32_t position_ms);
void end_stream(OutputEngine& e, bool keep_open_requested);

// The client has gone (any thread): a write or drain waiting for room ends at once, and
// writes are dropped until the device is closed.
void end_blocked_writes(OutputEngine& e);
// A reset asked for by the driver (any thread): recorded, never carried out on the caller.
void request_reset(OutputEngine& e);
// The client's reset request (real-time thread): closes a device held open between streams
// before it returns when no control command is running, else leaves that to the main thread.
void request_reset_from_client(OutputEngine& e);
// Carries out what reset requests from other threads left to do. Needs command_lock.
void service_engine(OutputEngine& e);

// Time queries, answered without engine_lock.
int32_t driver_queued_frames(const OutputEngine& e);
int32_t play_position_query(const OutputEngine& e);
int32_t written_time_query(const OutputEngine& e);
// Frames of silence played for want of audio since the last open (kept after its end).
int64_t underrun_frames_query(const OutputEngine& e);

// The stream's clock in frames: the stream's frames played, written and queued between,
// at one instant; underruns at the device rate. All zero with no stream.
struct StreamClockReading {
    int64_t played_frames = 0;
    int64_t written_frames = 0;
    int64_t queued_frames = 0;
    int64_t underrun_frames = 0;
    uint32_t stream_rate = 0;
    uint32_t device_rate = 0;
    bool stream_open = false;
    bool paused = false;
    bool running = false;
};
StreamClockReading stream_clock_query(const OutputEngine& e);
