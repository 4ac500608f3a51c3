// A hostile but legal driver: messages from inside createBuffers, from its callback thread
// and from a thread of its own; a start that calls back at once; a stop that waits for the
// callback in flight. Nothing may hang, and the audio must still arrive whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "asio/asio.h"
#include "pcm_pattern.h"
#include "platform/platform.h"
#include "server_process.h"
#include "wav_reader.h"
#include "zorvalin/client.h"

namespace {

using Clock = std::chrono::steady_clock;

int count_lines(const std::string& path, const std::string& line_start) {
    std::ifstream in(path);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind(line_start, 0) == 0 ? 1 : 0;
    return count;
}

class HostileDriver : public ::testing::Test {
protected:
    void start(const std::string& extra, int32_t keep_device_open = 0) {
        recording = test_file("hostile-recording.wav");
        log_path = test_file("hostile-calls.log");
        std::remove(recording.c_str());
        std::remove(log_path.c_str());
        register_only({{"sim", "Sim",
                        "outputs=2;types=18;buffer=256;rates=44100;mode=realtime;record=" +
                            recording + ";log=" + log_path + ";" + extra}});
        client = start_server();
        ASSERT_NE(client, nullptr);
        ZorvalinSettings settings{};
        settings.buffer_depth = 3;
        settings.keep_device_open = keep_device_open;
        ASSERT_EQ(zorvalin_store_settings(client, &settings), 0);
    }
    void TearDown() override {
        if (client != nullptr) {
            EXPECT_EQ(zorvalin_quit(client, 15000), 0);
        }
    }
    // Plays frames first .. first + frames - 1 of the pattern.
    void play(int64_t first, int64_t frames, bool drain) {
        play_paced(client, pattern_pcm(Feed::s16, 2, first, frames), 2048, drain);
    }
    ZorvalinClient* client = nullptr;
    std::string recording;
    std::string log_path;
};

// Each reset message during playback makes the next writable query re-open the device;
// playing goes on, the position continues from what was written.
TEST_F(HostileDriver, MessagesDuringPlaybackReopenTheDevice) {
    for (const char* message : {"message_after=20:3", "message_after=20:4;after_message_buffer=128",
                                "message_after=20:6;after_message_latency=1024",
                                "message_thread=100:3"}) {
        SCOPED_TRACE(message);
        start(message);
        ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
        play(0, 22050, true);
        // Every new driver object sends its message again, so there may be more than one.
        EXPECT_GE(count_lines(log_path, "init"), 2) << "re-opened";
        EXPECT_EQ(zorvalin_written_time_ms(client), 500);
        const int32_t position = zorvalin_play_position_ms(client);
        EXPECT_GE(position, 450);
        EXPECT_LE(position, 500);
        EXPECT_EQ(zorvalin_quit(client, 15000), 0);
        client = nullptr;
    }
}

TEST_F(HostileDriver, MessagesFromInsideCreateBuffersDoNotHangTheOpen) {
    for (int32_t keep : {0, 1}) {
        SCOPED_TRACE(keep);
        start("message_in_create=3,4,6", keep);
        ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
        play(0, 4410, keep == 0);
        if (keep != 0) wait_played(client);
        EXPECT_EQ(count_lines(log_path, "init"), 1) << "the open that was under way is the reset";
        zorvalin_end_stream(client, 0);
        const WavContents wav = read_wav(recording);
        ASSERT_TRUE(wav.ok);
        const std::vector<double> got = without_silent_frames(wav.samples, 2);
        ASSERT_EQ(got.size(), 4410u * 2);
        for (int64_t f = 0; f < 4410; ++f) {
            ASSERT_EQ(got[2 * f], expected_device_value(Feed::s16, ASIOSTInt32LSB, f, 0)) << f;
        }
        EXPECT_EQ(zorvalin_quit(client, 15000), 0);
        client = nullptr;
    }
}

TEST_F(HostileDriver, StartCallingBackAndStopWaitingForTheCallbackNeverHang) {
    start("start_switch=1;stop_wait=-1");
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    play(0, 4410, false);
    EXPECT_EQ(zorvalin_pause(client, 1), 0);
    EXPECT_EQ(zorvalin_pause(client, 0), 1);
    play(4410, 4410, false);
    zorvalin_seek(client, 1000);
    play(44100, 4410, true);
    EXPECT_EQ(zorvalin_written_time_ms(client), 1100);
    zorvalin_end_stream(client, 0);
    EXPECT_GE(count_lines(log_path, "stop"), 3);
}

TEST_F(HostileDriver, AResetBetweenStreamsFromTheDriversThreadClosesTheDevice) {
    start("message_thread=300:3", 1);
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    play(0, 8820, false);  // more than the ring holds: the driver starts
    zorvalin_end_stream(client, 1);  // held open between streams
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (count_lines(log_path, "Release 0") == 0) {
        ASSERT_LT(Clock::now(), deadline) << "the device was never closed";
        sleep_ms(10);
    }
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    EXPECT_EQ(count_lines(log_path, "init"), 2) << "opened afresh";
}

}  // namespace
