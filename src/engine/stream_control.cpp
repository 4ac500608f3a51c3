// End of stream, drain, pause, seek and the reset requests.
#include <algorithm>

#include "device/buffer_switch.h"
#include "device/clock.h"
#include "device/position.h"
#include "device/room_signal.h"
#include "engine/resampler_link.h"
#include "engine/stream_operations.h"
#include "resample/resample_request.h"

void end_blocked_writes(OutputEngine& e) {
    e.discard_writes = true;
    wake_room_waiter(e.device);
}

void end_stream(OutputEngine& e, bool keep_open_requested) {
    e.device.underruns_counted = false;
    if (!e.latched.keep_device_open || !keep_open_requested) close_device(e);
    e.stream_active = false;
    wake_room_waiter(e.device);
}

int32_t flush_then_report_playing(OutputEngine& e) {
    // The client has written the stream's end: the silence after it is no underrun.
    e.device.underruns_counted = false;
    if (!e.stream_open || e.latched.keep_device_open) return 0;
    flush_stream(e);
    return e.device.ring.fill + driver_queued_frames(e) != 0 ? 1 : 0;
}

int32_t pause_stream(OutputEngine& e, bool pause) {
    if (!e.stream_open) return 0;
    if (!e.start_pending) {
        if (pause) {
            stop_and_silence(e.device);
            e.pause_time = clock_now(e.device);
        } else {
            start_driver(e.device);
        }
    }
    const bool was_paused = e.paused.exchange(pause);
    if (pause) wake_room_waiter(e.device);
    return was_paused ? 1 : 0;
}

void seek_stream(OutputEngine& e, int32_t position_ms) {
    if (!e.stream_open) return;
    position_ms = std::max(position_ms, 0);  // no stream has a time before its start
    DeviceState& d = e.device;
    stop_for_change(e);
    empty_rings(e);
    d.played_frames = seek_played_frames(e.device_rate, position_ms);
    d.position_epoch += 1;
    d.written_bytes = seek_written_bytes(e.stream.rate, position_ms, e.stream.frame_bytes);
    if (e.resampler.request != nullptr) {
        // Pending input and output are dropped; a fresh resampler for the same input replaces
        // the old one (an already flushed one, recorded as none, stays).
        const ResamplerInput input = e.resampler.input;
        forget_resampler_input(e);
        resampler_call(e, resample_reset_buffers);
        restart_resampler_counts(e);
        if (!resampler_serves(e, input)) {
            flush_stream(e);
            replace_resampler(e, input);
        }
    }
    wake_room_waiter(e.device);
}

void request_reset(OutputEngine& e) {
    if (!held_open_between_streams(e)) {
        e.reset_pending = true;
        // A client waiting for room asks again, which carries the reset out. No lock here:
        // this may be the driver's thread; a signal nobody armed is only a spurious wake.
        if (e.device.room_signal != nullptr) event_set(e.device.room_signal);
        return;
    }
    e.close_between_streams = true;
    event_set(e.service_event);
}

void request_reset_from_client(OutputEngine& e) {
    // Between streams with no control command running, the close is carried out here,
    // before the reply; otherwise the main thread does it before its next command.
    std::unique_lock<std::mutex> idle(e.command_lock, std::try_to_lock);
    if (idle.owns_lock() && held_open_between_streams(e)) {
        e.close_between_streams = false;
        close_device(e);
        return;
    }
    request_reset(e);
}

void service_engine(OutputEngine& e) {
    if (!e.close_between_streams.exchange(false)) return;
    // The state may have moved on since the request: a stream opened meanwhile is reset
    // the ordinary way instead.
    if (held_open_between_streams(e)) {
        close_device(e);
    } else if (e.stream_open) {
        e.reset_pending = true;
    }
}
