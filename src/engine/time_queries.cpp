#include "device/clock.h"
#include "device/device_state.h"
#include "device/position.h"
#include "engine/engine.h"

int32_t driver_queued_frames() {
    const OutputEngine& e = *engine;
    QueueEstimateInputs in;
    in.start_pending = e.start_pending;
    in.device_running = device_running;
    in.paused = e.paused;
    in.pause_time = e.pause_time;
    in.now = clock_now();
    in.last_switch_time = last_switch_time;
    in.clock_frequency = engine_clock.clock_frequency;
    in.device_rate = device_rate;
    in.output_latency_frames = e.output_latency_frames;
    return estimate_queued_frames(in);
}

int32_t play_position_query() {
    if (!engine->stream_open) return 0;
    const int32_t queued = driver_queued_frames();
    return play_position_ms(played_frames, queued, device_rate);
}

int32_t written_time_query() {
    if (!engine->stream_open) return 0;
    return written_time_ms(written_bytes, frame_bytes, stream_rate);
}
