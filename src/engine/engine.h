// The output engine's record: everything the server holds of the stream it hosts on one
// ASIO device, with the device part that the driver's callbacks work on. Every engine
// operation takes the record it works on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "device/device_state.h"
#include "engine/engine_settings.h"
#include "platform/platform.h"
#include "protocol/open_failure.h"

struct ResampleRequest;

// The client's stream as the open command sent it; kept for the reset re-open.
struct StreamFormat {
    std::atomic<uint32_t> rate{0};
    int32_t bits = 0;  // negative: floating point; the magnitude is the sample width
    int32_t channels = 0;  // before mono expansion
    std::atomic<int32_t> frame_bytes{0};  // channels x the sample width in bytes
};

// The samples entering the converters: the client's, or the linked resampler's output.
struct FeedFormat {
    bool is_float = false;
    int32_t bits = 0;  // 0 after a device set-up: no feed yet, so every stream changes it
    int32_t sample_bytes = 0;
    int32_t frame_bytes = 0;  // sample_bytes x the stream's channels
};

// The input a resampler was made for. A rate of 0 records none: the link was never made
// or its input has been finished.
struct ResamplerInput {
    uint32_t rate = 0;
    bool is_float = false;
    int32_t bits = 0;
    int32_t channels = 0;
    bool operator==(const ResamplerInput&) const = default;
};

// The request block through which the engine drives the worker's resampler (none while
// the stream needs no conversion), the input it was made for, and what went into it since
// it was made (or its buffers reset), in client bytes, with the frames taken from its
// output: its last block is padded out with silence, which is cut where the input ends.
struct ResamplerLink {
    ResampleRequest* request = nullptr;
    ResamplerInput input;
    int32_t input_frame_bytes = 0;  // of the input it was made for: its cut counts in these
    int64_t bytes_in = 0;
    int64_t frames_out = 0;
};

// Where one resampler's output meets the next one's while the device plays on: the last
// frames of the old output (its stream's end and the filter's response after it) wait
// here, at the device rate in binary64, until the new resampler's response before its
// stream's start has been added onto them; then they go into the rings ahead of the new
// output. Both filters' responses summed give the signal across the join without a step.
struct ResamplerJoin {
    std::vector<double> frames;  // interleaved, channels per frame
    int32_t channels = 0;
    int64_t stored = 0;      // frames already moved into the rings, from the front
    int64_t held_from = 0;   // frames from here on wait for the new output to be added
    int64_t next_add = 0;    // where the new output's next frame is added (negative: dropped)
    bool finished = false;   // the new input is finished: what it gave is all it will add
    bool active = false;
};

// The trailing partial frame of the last write, put in front of the next one's bytes.
struct CarriedBytes {
    uint8_t* buffer = nullptr;  // room for any partial frame: device outputs x 8 bytes
    int32_t bytes = 0;
};

// Fields that another thread reads or writes (the real-time thread stores settings and
// answers time queries; the driver's thread asks for resets) are atomics, so no word is
// ever seen half-written. The rest belong to the main thread.
struct OutputEngine {
    // The client's settings as the settings command stores them, and the copy of them that
    // the last device set-up took: the engine reads the copy, except for the window, the
    // driver, the resampler's priority and what a failed open reports.
    EngineSettings settings;
    EngineSettings latched;

    // The device.
    bool driver_loaded = false;
    std::atomic<bool> device_open{false};
    bool buffers_created = false;
    std::atomic<bool> start_pending{false};
    uint32_t device_outputs = 0;
    std::atomic<int32_t> output_latency_frames{0};
    std::atomic<uint32_t> device_rate{0};  // 0 after a device set-up: the first open sets it
    // What the driver said when its init failed, for the server's log; empty otherwise.
    char driver_error[124] = {};
    // The last of those messages the server has told its client, so each is told once.
    char driver_error_told[124] = {};
    // The device was opened at the real-time process level: what the buffer switch reads
    // (this record, the tables, the rings) is held resident, and these are the regions held.
    std::atomic<bool> realtime_memory{false};
    std::vector<std::pair<const void*, size_t>> resident_regions;
    // Why the last stream open failed, for the client's question on the real-time channel;
    // written by the opening thread and read by the real-time thread, both under the lock.
    OpenFailureRecord open_failure;
    std::mutex open_failure_lock;

    // The stream.
    StreamFormat stream;
    FeedFormat feed;
    ResamplerLink resampler;
    ResamplerJoin join;
    CarriedBytes carry;
    std::atomic<bool> stream_open{false};
    std::atomic<bool> stream_active{false};
    bool mono_expanding = false;
    std::atomic<bool> paused{false};
    std::atomic<int64_t> pause_time{0};
    std::atomic<bool> discard_writes{false};
    std::atomic<bool> reset_pending{false};
    // A reset asked for while the device is held open between streams: the device is
    // closed by a server thread outside any control command (see service_engine).
    std::atomic<bool> close_between_streams{false};

    // The rings, the ring positions and the position counters, with engine_lock.
    DeviceState device;

    // Every control command runs holding command_lock, and so does every close that a
    // reset request brings about, so that such a close never overlaps a control command.
    std::mutex command_lock;
    // Set when a reset request from another thread leaves work for the main thread, which
    // waits on it beside the control channel and then calls service_engine.
    PlatformEvent* service_event = nullptr;
    // The real-time thread's floor under the stream clock's position (see stream_clock_query),
    // for the position epoch it was taken in. Only that thread touches it.
    uint32_t clock_floor_epoch = 0;
    int64_t clock_floor_frames = INT64_MIN;

    // The real-time thread, whose priority follows the device's; set by the process start-up.
    PlatformThread* realtime_thread = nullptr;
};
