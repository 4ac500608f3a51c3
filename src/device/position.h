// Play-position and written-time arithmetic. Pure functions over the counters: signed
// 64-bit products, every division truncating toward zero, results taken as int32.
#pragma once

#include <cstdint>

struct QueueEstimateInputs {
    bool start_pending;
    bool device_running;
    bool paused;
    int64_t pause_time;
    int64_t now;
    int64_t last_switch_time;
    int64_t clock_frequency;
    uint32_t device_rate;
    int32_t output_latency_frames;
};

// Frames the driver is estimated still to hold that were already counted as played.
int32_t estimate_queued_frames(const QueueEstimateInputs& in);

// Milliseconds played: (played_frames - queued) at device_rate. 0 for a zero rate.
int32_t play_position_ms(int64_t played_frames, int32_t queued_frames, uint32_t device_rate);
// Milliseconds of whole client frames accepted. 0 for a zero rate or frame size.
int32_t written_time_ms(int64_t written_bytes, int32_t frame_bytes, uint32_t stream_rate);

// Counters after a seek to position_ms.
int64_t seek_played_frames(uint32_t device_rate, int32_t position_ms);
int64_t seek_written_bytes(uint32_t stream_rate, int32_t position_ms, int32_t frame_bytes);

// played_frames after the re-open that follows a reset, from the bytes written before it.
int64_t reopen_played_frames(int64_t written_bytes, int32_t frame_bytes, uint32_t stream_rate,
                             uint32_t device_rate);

// carryover_frames of a gapless open while a resampler stays linked: the old stream's
// frames, at the device rate, not yet counted as played.
int32_t resampled_carryover_frames(int64_t old_written_bytes, int32_t old_frame_bytes,
                                   uint32_t device_rate, uint32_t old_stream_rate,
                                   int64_t old_played_frames);
