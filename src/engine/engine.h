// The output engine: the one record of the stream the server hosts on one ASIO device, and
// the stream operations the control and real-time channels call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"

struct ResampleRequest;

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
    std::atomic<bool> stream_active{false};
    std::atomic<bool> paused{false};
    std::atomic<int64_t> pause_time{0};
    ResampleRequest* resampler_request = nullptr;
    int32_t resampler_in_rate = 0;
    int32_t resampler_in_float = -1;
    int32_t resampler_in_bits = 0;
    int32_t resampler_in_channels = 0;
    bool latched_resample_enabled = false;
    uint32_t latched_resample_rate = 0;
    int32_t latched_resample_quality = 0;
};

extern OutputEngine* engine;

// Engine-wide stream values.
extern std::atomic<uint32_t> stream_rate;
extern int32_t stream_bits;
extern int32_t stream_channels;
extern std::atomic<int32_t> frame_bytes;
extern std::atomic<uint32_t> device_rate;
extern int32_t feed_is_float;
extern int32_t feed_bits;
extern int32_t feed_sample_bytes;
extern int32_t feed_frame_bytes;

// Every control command runs holding engine_command_lock, and so does every close that a
// reset request brings about, so that such a close never overlaps a control command.
extern std::mutex engine_command_lock;
// Set when a reset request from another thread leaves work for the main thread, which
// waits on it beside the control channel and then calls service_engine.
extern PlatformEvent* engine_service_event;
// The real-time thread, whose priority follows the device's; set by the process start-up.
extern PlatformThread* realtime_thread;

// Creation and destruction, once per process.
bool engine_create();
void engine_destroy();
// Carries out what reset requests from other threads left to do. Needs engine_command_lock.
void service_engine();

// The settings command: the thirteen words as the client sent them.
void store_settings(const int32_t words[13]);

// Stream operations (results as the control channel answers them).
int32_t open_stream(uint32_t rate, int32_t bits, int32_t channels);
void end_stream(bool keep_open_requested);
int32_t writable_bytes();
int32_t write_stream(const uint8_t* data, int32_t count);
int32_t is_playing();
int32_t pause_stream(bool pause);
void seek_stream(int32_t position_ms);
void flush_stream();
// Stops a started driver for a close, a seek or a rate or channel change: what is queued is
// dropped, blocked writes end, and the driver waits for the start rule again.
void stop_for_change();
void close_device();
// The client has gone (any thread): a write or drain waiting for room ends at once, and
// writes are dropped until the device is closed.
void end_blocked_writes();
// A reset asked for by the driver (any thread): recorded, never carried out on the caller.
void request_reset();
// The client's reset request (real-time thread): closes a device held open between streams
// before it returns when no control command is running, else leaves that to the main thread.
void request_reset_from_client();
// A successful open has just set the device up afresh: resets asked for before it, also
// those a driver sends while being set up, have nothing left to do.
void clear_reset_requests();

// Time queries, answered without engine_lock.
int32_t driver_queued_frames();
int32_t play_position_query();
int32_t written_time_query();
