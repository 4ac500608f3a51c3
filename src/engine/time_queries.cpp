/*
 * Turns the engine's running counters into time answers and changes none of them. The position and
 * clock queries first estimate the frames still queued in the driver and take them off the played
 * count, so they report what has left the driver. With no stream open, position and written time
 * answer 0.
 */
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

StreamClockReading stream_clock_query(const OutputEngine& e) {
    StreamClockReading r;
    r.underrun_frames = e.device.underrun_frames.load();
    r.device_rate = e.device_open ? e.device_rate.load() : 0;
    // Without a stream the reading still carries the underruns and, while the device is open, its
    // rate.
    if (!e.stream_open) return r;
    const DeviceState& d = e.device;
    r.stream_open = true;
    r.paused = e.paused;
    r.running = d.device_running && !e.start_pending && !e.paused;
    r.stream_rate = e.stream.rate;
    const int32_t frame_bytes = e.stream.frame_bytes;
    const int32_t queued_in_driver = driver_queued_frames(e);
    const int64_t device_played = d.played_frames.load() - queued_in_driver;
    // Whole frames only: 1003 bytes at 4 per frame give 250.
    r.written_frames = frame_bytes > 0 ? d.written_bytes.load() / frame_bytes : 0;
    if (r.device_rate == 0 || r.device_rate == r.stream_rate) {
        r.played_frames = device_played;
    } else {
        // Multiplying first keeps the precision: 24000 device frames at 48000 with a 44100 stream
        // give 22050, where dividing first would give 0.
        r.played_frames = device_played * r.stream_rate / r.device_rate;
    }
    // Played can exceed written; 1000 written and 1200 played give 0, not -200.
    r.queued_frames = std::max<int64_t>(0, r.written_frames - r.played_frames);
    return r;
}

int32_t written_time_query(const OutputEngine& e) {
    if (!e.stream_open) return 0;
    return written_time_ms(e.device.written_bytes, e.stream.frame_bytes, e.stream.rate);
}
