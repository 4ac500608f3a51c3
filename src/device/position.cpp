/*
 * Converts between bytes, frames and milliseconds for the play position, and estimates what the
 * driver still holds. Nothing here keeps state or takes a lock; callers pass in the counters, and
 * a zero divisor yields 0.
 */
#include "device/position.h"

#include "platform/platform.h"

int32_t estimate_queued_frames(const QueueEstimateInputs& in) {
    if (in.start_pending || !in.device_running || in.clock_frequency <= 0) return 0;
    // A pause freezes the estimate at pause_time. With a latency of 1024 frames at 48000 Hz and 10
    // ms since the last switch, 480 frames have elapsed and 544 remain queued.
    const int64_t t = in.paused ? in.pause_time : in.now;
    const int32_t elapsed_ms =
        static_cast<int32_t>(((t - in.last_switch_time) * 1000) / in.clock_frequency);
    const int32_t elapsed_frames = mul_div(elapsed_ms, static_cast<int32_t>(in.device_rate), 1000);
    if (in.output_latency_frames > elapsed_frames) return in.output_latency_frames - elapsed_frames;
    return 0;
}

int32_t play_position_ms(int64_t played_frames, int32_t queued_frames, uint32_t device_rate) {
    if (device_rate == 0) return 0;
    const int64_t d = played_frames - queued_frames;
    return static_cast<int32_t>((d * 1000) / static_cast<int64_t>(device_rate));
}

int32_t written_time_ms(int64_t written_bytes, int32_t frame_bytes, uint32_t stream_rate) {
    if (frame_bytes <= 0 || stream_rate == 0) return 0;
    const int64_t frames = written_bytes / frame_bytes;
    return static_cast<int32_t>((frames * 1000) / static_cast<int64_t>(stream_rate));
}

int64_t seek_played_frames(uint32_t device_rate, int32_t position_ms) {
    return static_cast<int64_t>(device_rate) * position_ms / 1000;
}

int64_t seek_written_bytes(uint32_t stream_rate, int32_t position_ms, int32_t frame_bytes) {
    // Dividing before multiplying by frame_bytes keeps the result on a frame boundary: 5 ms at
    // 44100 Hz is 220 whole frames, so 880 bytes at 4 bytes per frame.
    return (static_cast<int64_t>(stream_rate) * position_ms / 1000) * frame_bytes;
}

int64_t reopen_played_frames(int64_t written_bytes, int32_t frame_bytes, uint32_t stream_rate,
                             uint32_t device_rate) {
    if (frame_bytes <= 0 || stream_rate == 0) return 0;
    // Time is held in units of 1/10000 second: 176400 bytes of 4-byte frames at 44100 Hz give
    // 10000, which is 48000 frames at a 48000 Hz device rate.
    const int64_t stream_time = (written_bytes / frame_bytes) * 10000 / stream_rate;
    return stream_time * device_rate / 10000;
}

int32_t resampled_carryover_frames(int64_t old_written_bytes, int32_t old_frame_bytes,
                                   uint32_t device_rate, uint32_t old_stream_rate,
                                   int64_t old_played_frames) {
    if (old_frame_bytes <= 0 || old_stream_rate == 0) return 0;
    // The same 176400 bytes become 48000 device frames; with 47000 already played, 1000 carry
    // over.
    const int64_t frames = (old_written_bytes / old_frame_bytes) * device_rate / old_stream_rate;
    return static_cast<int32_t>(frames - old_played_frames);
}
