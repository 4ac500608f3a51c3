#include <algorithm>

#include "device/clock.h"
#include "device/position.h"
#include "engine/stream_operations.h"

int32_t driver_queued_frames(const OutputEngine& e) {
    const DeviceState& d = e.device;
    QueueEstimateInputs in;
    in.start_pending = e.start_pending;
    in.device_running = d.device_running;
    in.paused = e.paused;
    in.pause_time = e.pause_time;
    in.now = clock_now(d);
    in.last_switch_time = d.last_switch_time;
    in.clock_frequency = d.clock.clock_frequency;
    in.device_rate = e.device_rate;
    in.output_latency_frames = e.output_latency_frames;
    return estimate_queued_frames(in);
}

int32_t play_position_query(const OutputEngine& e) {
    if (!e.stream_open) return 0;
    const int32_t queued = driver_queued_frames(e);
    return play_position_ms(e.device.played_frames, queued, e.device_rate);
}

int64_t underrun_frames_query(const OutputEngine& e) { return e.device.underrun_frames.load(); }

namespace {

// The frames the driver still holds of those counted as played: its output latency less
// the time since the last switch, at the clock's own precision.
int64_t queued_in_driver_frames(const OutputEngine& e) {
    const DeviceState& d = e.device;
    const int64_t frequency = d.clock.clock_frequency;
    if (e.start_pending || !d.device_running || frequency <= 0) return 0;
    const int64_t t = e.paused ? e.pause_time.load() : clock_now(d);
    const int64_t ticks = std::max<int64_t>(0, t - d.last_switch_time.load());
    const int64_t rate = e.device_rate.load();
    // Seconds, then the remainder, so that a long pause cannot overflow the product.
    const int64_t elapsed = (ticks / frequency) * rate + (ticks % frequency) * rate / frequency;
    return std::max<int64_t>(0, e.output_latency_frames.load() - elapsed);
}

}  // namespace

StreamClockReading stream_clock_query(OutputEngine& e) {
    StreamClockReading r;
    r.underrun_frames = e.device.underrun_frames.load();
    r.device_rate = e.device_open ? e.device_rate.load() : 0;
    if (!e.stream_open) return r;
    const DeviceState& d = e.device;
    r.stream_open = true;
    r.paused = e.paused;
    r.running = d.device_running && !e.start_pending && !e.paused;
    r.stream_rate = e.stream.rate;
    const int32_t frame_bytes = e.stream.frame_bytes;
    const uint32_t epoch = d.position_epoch.load();
    const int64_t device_played = d.played_frames.load() - queued_in_driver_frames(e);
    r.written_frames = frame_bytes > 0 ? d.written_bytes.load() / frame_bytes : 0;
    if (r.device_rate == 0 || r.device_rate == r.stream_rate) {
        r.played_frames = device_played;
    } else {
        r.played_frames = device_played * r.stream_rate / r.device_rate;
    }
    // The estimate between switches may run ahead of the next switch's count by a little:
    // the position told never goes back within an open or a seek.
    if (e.clock_floor_epoch == epoch && r.played_frames < e.clock_floor_frames) {
        r.played_frames = e.clock_floor_frames;
    }
    e.clock_floor_epoch = epoch;
    e.clock_floor_frames = r.played_frames;
    r.queued_frames = std::max<int64_t>(0, r.written_frames - r.played_frames);
    return r;
}

int32_t written_time_query(const OutputEngine& e) {
    if (!e.stream_open) return 0;
    return written_time_ms(e.device.written_bytes, e.stream.frame_bytes, e.stream.rate);
}
