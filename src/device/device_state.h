// The device part of the engine record: the channel rings, the ring variables, the
// play-position counters and engine_lock, which guards them. The write path, the buffer
// switch and the time queries all work on it.
// Values that a time query reads without the lock are atomics, so they are never seen
// half-written.
#pragma once

#include <atomic>
#include <cstdint>

#include "asio/asio.h"
#include "convert/sample_converter.h"
#include "device/ring_positions.h"
#include "platform/platform.h"

// One active output channel's ring of device-format samples.
struct ChannelRing {
    int32_t sample_type;       // ASIO sample type reported for the channel
    int32_t bytes_per_sample;  // 2, 3, 4 or 8
    uint8_t* storage;          // ring_frames samples of sample_type, back to back
    SampleConverter converter;
};

struct DeviceState {
    PlatformLock* engine_lock = nullptr;
    ClockSource clock = {false, 1000, 0};

    // Rings and the driver's buffers, one per active channel.
    ChannelRing* channel_rings = nullptr;
    ASIOBufferInfo* buffer_infos = nullptr;
    uint32_t active_channels = 0;

    // The driver's half-buffer length and where the rings are written and read.
    int32_t asio_buffer_frames = 0;
    RingPositions ring;

    // Position counters.
    std::atomic<int64_t> played_frames{0};
    std::atomic<int64_t> written_bytes{0};
    int32_t carryover_frames = 0;
    std::atomic<int64_t> last_switch_time{0};
    std::atomic<bool> device_running{false};
    bool output_ready_supported = false;

    // Frames the buffer switch filled with silence because the rings ran dry while the
    // stream was playing: counted while underruns_counted is set, that is from the open
    // until the client says the stream's end is written (a drain, or its end).
    std::atomic<bool> underruns_counted{false};
    std::atomic<int64_t> underrun_frames{0};

    // Set from the moment stop_and_silence decides to stop the driver until the next
    // start: a buffer switch that still comes meanwhile writes silence and counts nothing.
    bool switches_silenced = false;

    // The room a client waits for: while room_armed, the buffer switch sets room_signal (a
    // named event of the process) once the fill is down to room_wake_fill, and disarms.
    // Armed and disarmed under engine_lock.
    PlatformEvent* room_signal = nullptr;
    bool room_armed = false;
    int32_t room_wake_fill = 0;

    // What a driver's reset, buffer-size or latency message asks of the record's owner.
    // Called on the driver's thread: it must only record the request and return.
    void (*reset_requested)(void* owner) = nullptr;
    void* reset_owner = nullptr;
};
