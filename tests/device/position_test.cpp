#include "device/position.h"

#include <gtest/gtest.h>

namespace {

QueueEstimateInputs running_at(uint32_t rate, int32_t latency_frames) {
    QueueEstimateInputs in{};
    in.device_running = true;
    in.clock_frequency = 1000000;
    in.device_rate = rate;
    in.output_latency_frames = latency_frames;
    return in;
}

TEST(QueueEstimate, IsZeroWhileTheDriverWaitsOrHasDeliveredNothing) {
    QueueEstimateInputs in = running_at(44100, 2048);
    in.start_pending = true;
    EXPECT_EQ(estimate_queued_frames(in), 0);
    in.start_pending = false;
    in.device_running = false;
    EXPECT_EQ(estimate_queued_frames(in), 0);
}

TEST(QueueEstimate, ShrinksWithTimeSinceTheLastSwitch) {
    QueueEstimateInputs in = running_at(44100, 2048);
    in.last_switch_time = 5000000;
    in.now = 5000000;
    EXPECT_EQ(estimate_queued_frames(in), 2048);
    in.now += 10000;  // 10 ms: 441 frames
    EXPECT_EQ(estimate_queued_frames(in), 2048 - 441);
    in.now += 1000000;  // far beyond the latency
    EXPECT_EQ(estimate_queued_frames(in), 0);
}

TEST(QueueEstimate, StandsStillWhilePaused) {
    QueueEstimateInputs in = running_at(48000, 1024);
    in.last_switch_time = 0;
    in.paused = true;
    in.pause_time = 5000;  // 5 ms after the switch: 240 frames
    for (int64_t now : {5000, 500000, 50000000}) {
        in.now = now;
        EXPECT_EQ(estimate_queued_frames(in), 1024 - 240);
    }
}

TEST(QueueEstimate, RoundsElapsedFramesToNearestHalvesAway) {
    // 1 ms at 44100 Hz is 44.1 frames -> 44; 3 ms at 22050 Hz is 66.15 -> 66;
    // 1 ms at 22500 is 22.5 -> 23.
    struct Case { uint32_t rate; int64_t elapsed_us; int32_t expected; } cases[] = {
        {44100, 1000, 1000 - 44}, {22050, 3000, 1000 - 66}, {22500, 1000, 1000 - 23}};
    for (const Case& c : cases) {
        QueueEstimateInputs in = running_at(c.rate, 1000);
        in.now = c.elapsed_us;
        EXPECT_EQ(estimate_queued_frames(in), c.expected) << c.rate;
    }
}

TEST(PlayPosition, TruncatesTowardZero) {
    // First switch after start: 512 frames copied, 2048 estimated queued, at 44100 Hz.
    EXPECT_EQ(play_position_ms(512, 2048, 44100), -34);
    EXPECT_EQ(play_position_ms(441000, 0, 44100), 10000);
    EXPECT_EQ(play_position_ms(44099, 0, 44100), 999);
    EXPECT_EQ(play_position_ms(1000, 0, 0), 0);
}

TEST(WrittenTime, CountsWholeFramesOnly) {
    EXPECT_EQ(written_time_ms(176403, 4, 44100), 1000);
    EXPECT_EQ(written_time_ms(176399, 4, 44100), 999);
    EXPECT_EQ(written_time_ms(0, 4, 44100), 0);
    EXPECT_EQ(written_time_ms(1000, 0, 44100), 0);
    EXPECT_EQ(written_time_ms(1000, 4, 0), 0);
}

TEST(Seek, SetsBothCountersToTheTarget) {
    // 10000 ms with the stream at 44100 Hz and the device at 48000 Hz.
    EXPECT_EQ(seek_played_frames(48000, 10000), 480000);
    EXPECT_EQ(seek_written_bytes(44100, 10000, 4), 441000 * 4);
    EXPECT_EQ(play_position_ms(seek_played_frames(48000, 10000), 0, 48000), 10000);
    EXPECT_EQ(written_time_ms(seek_written_bytes(44100, 10000, 4), 4, 44100), 10000);
    // 5000 ms of 16-bit stereo at 44100 Hz.
    EXPECT_EQ(seek_written_bytes(44100, 5000, 4), 882000);
    EXPECT_EQ(seek_played_frames(44100, 5000), 220500);
}

TEST(ResetReopen, RestoresThePositionFromTheBytesWritten) {
    EXPECT_EQ(reopen_played_frames(1764000, 4, 44100, 44100), 441000);
    // 1 s of 44.1 kHz played on at 48 kHz.
    EXPECT_EQ(reopen_played_frames(176400, 4, 44100, 48000), 48000);
    EXPECT_EQ(reopen_played_frames(1000, 0, 44100, 48000), 0);
}

TEST(ResampledCarryover, IsTheOldStreamAtTheDeviceRateLessWhatWasPlayed) {
    // 2 s of 44.1 kHz stereo 16-bit written, 90000 frames played at 48 kHz.
    EXPECT_EQ(resampled_carryover_frames(352800, 4, 48000, 44100, 90000), 96000 - 90000);
}

}  // namespace
