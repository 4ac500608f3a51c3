// The device-side state shared by the write path, the buffer switch and the time queries:
// the ring variables, the play-position counters and engine_lock, which guards them.
// Values that a time query reads without the lock are atomics, so they are never seen
// half-written.
#pragma once

#include <atomic>
#include <cstdint>

#include "asio/asio.h"
#include "convert/sample_converter.h"
#include "platform/platform.h"

extern PlatformLock* engine_lock;

// One active output channel's ring of device-format samples.
struct ChannelRing {
    int32_t sample_type;       // ASIO sample type reported for the channel
    int32_t bytes_per_sample;  // 2, 3, 4 or 8
    uint8_t* storage;          // ring_frames samples of sample_type, back to back
    SampleConverter converter;
};

extern ChannelRing* channel_rings;

// Ring variables.
extern int32_t asio_buffer_frames;
extern int32_t ring_write_pos;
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
