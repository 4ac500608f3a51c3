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

int32_t written_time_query(const OutputEngine& e) {
    if (!e.stream_open) return 0;
    return written_time_ms(e.device.written_bytes, e.stream.frame_bytes, e.stream.rate);
}
