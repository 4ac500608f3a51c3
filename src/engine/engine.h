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
#include "platform/platform.h"
#include "protocol/open_failure.h"

struct ResampleRequest;

// The client's settings, as the settings command stores them.
struct StreamSettings {
    int32_t client_window;
    int32_t driver_index;
    int32_t process_priority;
    int32_t thread_priority;
    int32_t buffer_depth;
    int32_t first_channel;
    int32_t keep_device_open;
    int32_t mono_to_stereo;
    int32_t input_monitor;
    int32_t resample_enabled;
    int32_t resampler_priority;
    int32_t resample_rate;
    int32_t resample_quality;
};

// Fields that another thread reads or writes (the real-time thread stores settings and
// answers time queries; the driver's thread asks for resets) are atomics, so no word is
// ever seen half-written. The rest belong to the main thread.
struct OutputEngine {
    // The client's settings, as the settings command stores them.
    std::atomic<int64_t> client_window{0};
    std::atomic<int32_t> driver_index{0};
    std::atomic<int32_t> process_priority{0};
    std::atomic<int32_t> thread_priority{0};
    std::atomic<int32_t> buffer_depth{0};
    std::atomic<int32_t> first_channel{0};
    std::atomic<bool> keep_device_open{false};
    std::atomic<bool> mono_to_stereo{false};
    std::atomic<bool> input_monitor{false};
    std::atomic<bool> resample_enabled{false};
    std::atomic<int32_t> resampler_priority{0};
    std::atomic<uint32_t> resample_rate{0};
    std::atomic<int32_t> resample_quality{0};

    // State.
    bool driver_loaded = false;
    // What the driver said when its init failed, for the server's log; empty otherwise.
    char driver_error[124] = {};
    // The last of those messages the server has told its client, so each is told once.
    char driver_error_told[124] = {};
    // Why the last stream open failed, for the client's question on the real-time channel;
    // written by the opening thread and read by the real-time thread, both under the lock.
    OpenFailureRecord open_failure;
    std::mutex open_failure_lock;
    std::atomic<bool> device_open{false};
    std::atomic<bool> stream_open{false};
    bool buffers_created = false;
    std::atomic<bool> start_pending{false};
    std::atomic<bool> latched_keep_device_open{false};
    bool latched_mono_to_stereo = false;
    bool mono_expanding = false;
    uint8_t* carry_buffer = nullptr;
    int32_t carry_bytes = 0;
    std::atomic<int32_t> output_latency_frames{0};
    uint32_t device_outputs = 0;
    int32_t latched_first_channel = 0;
    std::atomic<bool> discard_writes{false};
    std::atomic<bool> reset_pending{false};
    // A reset asked for while the device is held open between streams: the device is
    // closed by a server thread outside any control command (see service_engine).
    std::atomic<bool> close_between_streams{false};
    std::atomic<bool> stream_active{false};
    std::atomic<bool> paused{false};
    std::atomic<int64_t> pause_time{0};
    ResampleRequest* resampler_request = nullptr;
    int32_t resampler_in_rate = 0;
    int32_t resampler_in_float = -1;
    int32_t resampler_in_bits = 0;
    int32_t resampler_in_channels = 0;
    // What went into the linked resampler since it was made (or its buffers reset), in
    // client bytes, and the frames taken from its output: its last block is padded out
    // with silence, which is cut where the input's time ends.
    int64_t resampler_bytes_in = 0;
    int64_t resampler_frames_out = 0;
    bool latched_resample_enabled = false;
    uint32_t latched_resample_rate = 0;
    int32_t latched_resample_quality = 0;

    // The device was opened at the real-time process level: what the buffer switch reads
    // (this record, the tables, the rings) is held resident, and these are the regions held.
    std::atomic<bool> realtime_memory{false};
    std::vector<std::pair<const void*, size_t>> resident_regions;

    // Engine-wide stream values.
    std::atomic<uint32_t> stream_rate{0};
    int32_t stream_bits = 0;
    int32_t stream_channels = 0;
    std::atomic<int32_t> frame_bytes{0};
    std::atomic<uint32_t> device_rate{0};
    int32_t feed_is_float = -1;
    int32_t feed_bits = 0;
    int32_t feed_sample_bytes = 0;
    int32_t feed_frame_bytes = 0;

    // The rings, the ring variables and the position counters, with engine_lock.
    DeviceState device;

    // Every control command runs holding command_lock, and so does every close that a
    // reset request brings about, so that such a close never overlaps a control command.
    std::mutex command_lock;
    // Set when a reset request from another thread leaves work for the main thread, which
    // waits on it beside the control channel and then calls service_engine.
    PlatformEvent* service_event = nullptr;
    // The real-time thread, whose priority follows the device's; set by the process start-up.
    PlatformThread* realtime_thread = nullptr;
};
