// The device-side state shared by the write path, the buffer switch and the time queries:
// the ring variables, the play-position counters and engine_lock, which guards them.
// Values that a time query reads without the lock are atomics, so they are never seen
// half-written.
#pragma once

#include <atomic>
#include <cstdint>

#include "asio/asio.h"
#include "convert/channel_ring.h"
#include "platform/platform.h"

extern PlatformLock* engine_lock;

// Ring variables (ring_write_pos lives beside channel_rings, where the converters use it).
extern int32_t asio_buffer_frames;
extern int32_t ring_frames;
extern int32_t ring_read_pos;
extern std::atomic<int32_t> ring_fill;  // read without the lock by the start rule
extern uint32_t active_channels;
extern ASIOBufferInfo* buffer_infos;

// Position counters.
extern std::atomic<int64_t> played_frames;
extern std::atomic<int64_t> written_bytes;
extern int32_t carryover_frames;
extern std::atomic<int64_t> last_switch_time;
extern std::atomic<bool> device_running;
extern bool output_ready_supported;
