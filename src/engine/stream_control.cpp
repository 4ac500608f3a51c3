// End of stream, drain, pause, seek and the reset requests.
#include "device/buffer_switch.h"
#include "device/clock.h"
#include "device/device_state.h"
#include "device/position.h"
#include "engine/engine.h"
#include "engine/resampler_link.h"
#include "resample/resample_request.h"

namespace {

// A reset asked for while the device is held open between streams: the device is closed
// by a server thread outside any control command (see service_engine).
std::atomic<bool> close_between_streams{false};

bool held_open_between_streams() {
    const OutputEngine& e = *engine;
    return e.latched_keep_device_open && !e.stream_active;
}

}  // namespace

void stop_for_change() {
    OutputEngine& e = *engine;
    if (e.start_pending) return;
    stop_and_silence();
    e.discard_writes = true;
    e.start_pending = true;
}

void end_blocked_writes() { engine->discard_writes = true; }

void end_stream(bool keep_open_requested) {
    OutputEngine& e = *engine;
    if (!e.latched_keep_device_open || !keep_open_requested) close_device();
    e.stream_active = false;
}

int32_t is_playing() {
    const OutputEngine& e = *engine;
    if (!e.stream_open || e.latched_keep_device_open) return 0;
    flush_stream();
    return ring_fill + driver_queued_frames() != 0 ? 1 : 0;
}

int32_t pause_stream(bool pause) {
    OutputEngine& e = *engine;
    if (!e.stream_open) return 0;
    if (!e.start_pending) {
        if (pause) {
            stop_and_silence();
            e.pause_time = clock_now();
        } else {
            start_driver();
        }
    }
    return e.paused.exchange(pause) ? 1 : 0;
}

void seek_stream(int32_t position_ms) {
    OutputEngine& e = *engine;
    if (!e.stream_open) return;
    stop_for_change();
    ring_read_pos = 0;
    ring_write_pos = 0;
    ring_fill = 0;
    carryover_frames = 0;
    e.carry_bytes = 0;
    e.discard_writes = false;
    played_frames = seek_played_frames(device_rate, position_ms);
    written_bytes = seek_written_bytes(stream_rate, position_ms, frame_bytes);
    if (e.resampler_request != nullptr) {
        // Pending input and output are dropped; a fresh resampler for the same input replaces
        // the old one (an already flushed one, recorded as 0, -1, 0, 0, stays).
        uint32_t rate = static_cast<uint32_t>(e.resampler_in_rate);
        int32_t is_float = e.resampler_in_float;
        int32_t bits = e.resampler_in_bits;
        const int32_t channels = e.resampler_in_channels;
        e.resampler_in_rate = 0;
        e.resampler_in_float = -1;
        e.resampler_in_bits = 0;
        e.resampler_in_channels = 0;
        resampler_call(resample_reset_buffers);
        link_resampler(&rate, &is_float, &bits, channels);
    }
}

void request_reset() {
    if (!held_open_between_streams()) {
        engine->reset_pending = true;
        return;
    }
    close_between_streams = true;
    event_set(engine_service_event);
}

void request_reset_from_client() {
    // Between streams with no control command running, the close is carried out here,
    // before the reply; otherwise the main thread does it before its next command.
    std::unique_lock<std::mutex> idle(engine_command_lock, std::try_to_lock);
    if (idle.owns_lock() && held_open_between_streams()) {
        close_between_streams = false;
        close_device();
        return;
    }
    request_reset();
}

void clear_reset_requests() {
    engine->reset_pending = false;
    close_between_streams = false;
}

void service_engine() {
    if (!close_between_streams.exchange(false)) return;
    // The state may have moved on since the request: a stream opened meanwhile is reset
    // the ordinary way instead.
    if (held_open_between_streams()) {
        close_device();
    } else if (engine->stream_open) {
        engine->reset_pending = true;
    }
}
