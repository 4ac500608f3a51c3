// Faults the soak and the fuzzers found in the engine, each played end to end through the
// real server and a sim driver, with what the driver recorded compared frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "frame_stream.h"
#include "platform/platform.h"
#include "server_under_test.h"
#include "sim_registration.h"
#include "zorvalin/client.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const fast_sim =
    "outputs=2;types=18;buffer=64;latency_out=64;rates=44100,48000;mode=fast";

class EngineFaults : public ::testing::Test {
protected:
    // A test calls it under ASSERT_NO_FATAL_FAILURE: with no server there is no client.
    void start(const ZorvalinSettings& chosen, const char* sim = fast_sim) {
        sim_settings = sim;
        ASSERT_TRUE(register_only({SimRegistration{"sim", "sim", recording_settings(1)}}));
        ASSERT_TRUE(start_server_under_test(server)) << "the server gave no ready signal";
        client = server.client;
        watchdog_start(server, 10000,
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        settings = chosen;
        ASSERT_EQ(zorvalin_store_settings(client, &settings), 0);
    }
    void TearDown() override {
        const int32_t exit_code = stop_server_under_test(server, 15000);
        if (client != nullptr) {
            EXPECT_EQ(exit_code, 0);
        }
        watchdog_stop();
        for (const std::string& path : recordings) std::remove(path.c_str());
    }
    std::string recording_settings(int32_t number) {
        const std::string path = test_file("engine-faults-" + std::to_string(number) + ".wav");
        std::remove(path.c_str());
        recordings.push_back(path);
        return sim_settings + ";record_skip_silence=1;record=" + path;
    }
    // The next driver object the server makes records into a file of its own.
    void next_recording() {
        ASSERT_TRUE(register_sim(SimRegistration{"sim", "sim", recording_settings(static_cast<int32_t>(recordings.size()) + 1)}, sim_class_id(0)));
    }
    // Writes n bytes of the stream as a client does, never more than the writable space.
    void write(int32_t n, bool after_gap = false) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (n > 0) {
            watchdog_step("writable");
            const int32_t room = zorvalin_writable_bytes(client);
            ASSERT_GE(room, 0);
            ASSERT_LT(Clock::now(), deadline) << "no room comes: the device does not play";
            if (room == 0) {
                sleep_ms(1);
                continue;
            }
            const int32_t part = std::min({n, room, 1000});
            std::vector<uint8_t> bytes(static_cast<size_t>(part));
            frame_source_take(source, bytes.data(), part, runs, after_gap, false);
            after_gap = false;
            watchdog_step("write");
            ASSERT_EQ(zorvalin_write(client, bytes.data(), part), 0);
            n -= part;
            written_since_open += part;
        }
    }
    void open(const StreamFormat& format) {
        watchdog_step("open");
        ASSERT_GT(zorvalin_open_stream(client, format.rate, format.bits, format.channels), 0);
        frame_source_restart(source, format);
        written_since_open = 0;
    }
    // Waits until the play position has reached the written time; in whole milliseconds,
    // so up to a millisecond of frames may still be queued.
    void wait_played() {
        unseen_tail_frames = frames_of_a_millisecond(source.format.rate);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            watchdog_step("written time");
            const int32_t written = zorvalin_written_time_ms(client);
            watchdog_step("play position");
            if (zorvalin_play_position_ms(client) >= written) return;
            ASSERT_LT(Clock::now(), deadline) << "the queued audio is never played";
            sleep_ms(2);
        }
    }
    std::vector<RecordedFrame> recorded() {
        std::vector<RecordedFrame> frames;
        for (const std::string& path : recordings) {
            std::FILE* file = std::fopen(path.c_str(), "rb");
            if (file == nullptr) continue;
            std::fclose(file);
            EXPECT_TRUE(append_recording(path, frames)) << path;
        }
        return frames;
    }
    // pauses: how many half-buffers of 64 frames a pause may have cost.
    void expect_recording_matches(int32_t pauses = 0) {
        watchdog_own_work("the recording");
        const std::string problem =
            compare_recording(runs, recorded(), pauses, 64, unseen_tail_frames);
        EXPECT_TRUE(problem.empty()) << problem;
    }
    void all_must_play() {
        for (FrameRun& run : runs) run.must_play = true;
    }

    std::string sim_settings;
    ServerUnderTest server;
    ZorvalinClient* client = nullptr;
    ZorvalinSettings settings{};
    FrameSource source;
    std::vector<FrameRun> runs;
    std::vector<std::string> recordings;
    int32_t written_since_open = 0;
    int32_t unseen_tail_frames = 0;  // set by wait_played
};

const StreamFormat stereo16{44100, 16, 2};

TEST_F(EngineFaults, AGaplessStreamStartsOnAFrameBoundaryAfterAPartialFrame) {
    ZorvalinSettings s{};
    s.keep_device_open = 1;
    ASSERT_NO_FATAL_FAILURE(start(s));
    open(stereo16);
    write(4000 * 4 + 3);  // the last frame is cut short
    zorvalin_end_stream(client, 1);
    open(stereo16);
    write(2000 * 4);
    wait_played();
    zorvalin_end_stream(client, 0);
    all_must_play();
    expect_recording_matches();  // a joined partial frame would shift every later sample
}

TEST_F(EngineFaults, AResetKeepsThePartialFrameOfTheStreamItReopens) {
    ASSERT_NO_FATAL_FAILURE(start(ZorvalinSettings{}));
    open(stereo16);
    write(3000 * 4 + 3);
    next_recording();
    watchdog_step("reset request");
    ASSERT_EQ(zorvalin_request_reset(client), 0);
    const size_t first_after_reset = runs.size();
    write(1 + 2000 * 4, true);  // completes the cut frame, then whole ones
    // Everything written since the reset must play: it is in the new driver's recording.
    for (size_t r = first_after_reset; r < runs.size(); ++r) runs[r].must_play = true;
    watchdog_step("drain");
    while (zorvalin_is_playing(client) == 1) sleep_ms(2);
    zorvalin_end_stream(client, 0);
    expect_recording_matches();
}

TEST_F(EngineFaults, AStreamOpenedOnADevicePausedBetweenStreamsPlays) {
    ZorvalinSettings s{};
    s.keep_device_open = 1;
    ASSERT_NO_FATAL_FAILURE(start(s));
    open(stereo16);
    write(8000 * 4);  // more than the ring: the driver has started
    watchdog_step("pause");
    ASSERT_EQ(zorvalin_pause(client, 1), 0);
    zorvalin_end_stream(client, 1);
    open(stereo16);  // the new stream is not paused
    write(3000 * 4);
    wait_played();
    zorvalin_end_stream(client, 0);
    all_must_play();
    expect_recording_matches(1);
}

TEST_F(EngineFaults, ADrainWhilePausedWithAResamplerAnswersAndLosesNoTail) {
    ZorvalinSettings s{};
    s.resample_enabled = 1;
    s.resample_rate = 48000;  // buffer depth 0: a ring of 256 frames
    ASSERT_NO_FATAL_FAILURE(
        start(s, "outputs=2;types=18;buffer=64;latency_out=64;rates=48000;mode=realtime"));
    open(stereo16);
    write(20000 * 4);  // the rings are full and the resampler holds output beyond them
    watchdog_step("pause");
    ASSERT_EQ(zorvalin_pause(client, 1), 0);
    watchdog_step("drain while paused");
    EXPECT_EQ(zorvalin_is_playing(client), 1) << "paused with audio queued";
    watchdog_step("resume");
    ASSERT_EQ(zorvalin_pause(client, 0), 1);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    watchdog_step("drain");
    while (zorvalin_is_playing(client) == 1) {
        ASSERT_LT(Clock::now(), deadline) << "the drain never ends";
        sleep_ms(2);
    }
    zorvalin_end_stream(client, 0);
    // 20000 frames at 44.1 kHz are 21768 at 48 kHz; the flush pads, it never cuts.
    EXPECT_GE(recorded().size(), 21700u);
}

}  // namespace
