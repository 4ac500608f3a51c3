// A driver that crashes the server while the player plays: the player starts a fresh server
// and plays on from where the old one was, gives up on a driver that keeps crashing, and
// stops at the first crash when told not to restart.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "asio/asio.h"
#include "file_contents.h"
#include "pcm_pattern.h"
#include "player_run.h"
#include "server_process.h"
#include "sim_log_times.h"
#include "wav_reader.h"
#include "wav_writer.h"

namespace {

constexpr int32_t rate = 44100;
constexpr int32_t buffer_frames = 256;

class PlayerCrash : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& path : {recording, crashed_once, log}) std::remove(path.c_str());
    }
    // Registers the sim with the crash settings, then plays the arguments.
    int play(const std::string& crash, std::vector<std::string> arguments) {
        register_only({{"sim", "Zorvalin Sim",
                        "outputs=2;buffer=" + std::to_string(buffer_frames) +
                            ";rates=44100;mode=realtime;types=18;record_skip_silence=1;"
                            "log_times=1;log=" + log + ";record=" + recording + ";" + crash}});
        const PlayerRunResult run =
            run_player_captured(arguments, program_path(ZORVALIN_SERVER_NAME), "crash");
        out = run.out;
        err = run.err;
        return run.exit_code;
    }
    std::string pattern_file(int64_t frames) {
        const std::string path = test_file("crash-pattern.wav");
        WavSpec spec;
        spec.rate = rate;
        EXPECT_TRUE(write_bytes(path, wav_bytes(spec, pattern_pcm(Feed::s16, 2, 0, frames))));
        return path;
    }
    // The frames the restarted server's driver recorded: the file from some frame on, to
    // its end. Answers that frame, or -1 when the recording is anything else.
    int64_t recorded_from(int64_t file_frames) {
        const WavContents wav = read_wav(recording);
        EXPECT_TRUE(wav.ok) << recording;
        const std::vector<double> got = without_silent_frames(wav.samples, 2);
        if (got.size() < 2) return -1;
        // The pattern tells its frame: channel 0 is 1 + the frame modulo 32767, channel 1
        // -(1 + the wraps + 1) (see pcm_pattern.cpp); the device holds them << 16.
        const int64_t low = static_cast<int64_t>(got[0] / 65536.0) - 1;
        const int64_t wraps = -static_cast<int64_t>(got[1] / 65536.0) - 2;
        const int64_t first = wraps * 32767 + low;
        const int64_t frames = static_cast<int64_t>(got.size() / 2);
        EXPECT_EQ(first + frames, file_frames) << "the file was not played to its end";
        for (int64_t f = 0; f < frames; ++f) {
            for (int32_t c = 0; c < 2; ++c) {
                if (got[2 * f + c] != expected_device_value(Feed::s16, ASIOSTInt32LSB, first + f, c)) {
                    ADD_FAILURE() << "recorded frame " << f << " is not file frame " << first + f;
                    return -1;
                }
            }
        }
        return first;
    }
    // Milliseconds from the crash (the log's last line before the second driver object) to
    // the first buffer switch of the driver in the restarted server.
    int64_t crash_to_sound_ms() {
        std::istringstream lines(read_text(log));
        return sim_log_crash_to_restart_ms(lines);
    }
    std::string recording = test_file("crash-recording.wav");
    std::string crashed_once = test_file("crash-once.mark");
    std::string log = test_file("crash-calls.log");
    std::string out;
    std::string err;
};

TEST_F(PlayerCrash, ACrashInTheMiddlePlaysOnFromWhereItWas) {
    const int64_t frames = 10 * rate;
    const std::string file = pattern_file(frames);
    ASSERT_EQ(play("crash=switch:200;crash_once=" + crashed_once, {file}), 0) << err;
    EXPECT_NE(err.find("driver crashed, restarted (1)"), std::string::npos) << err;
    const int64_t crash_frame = 199 * buffer_frames;  // what the driver had played before it
    const int64_t resumed = recorded_from(frames);
    EXPECT_LE(resumed, crash_frame) << "frames before the crash were skipped";
    EXPECT_GE(resumed, crash_frame - rate) << "the restart went back more than a second";
    const int64_t gap = crash_to_sound_ms();
    std::printf("crash -> first buffer switch of the restarted server: %lld ms\n",
                static_cast<long long>(gap));
    // bench_crash_restart measures this properly; here it only has to be a restart, not a
    // stall (this machine may be loaded).
    EXPECT_GE(gap, 0) << read_text(log);
    EXPECT_LT(gap, 10000);
}

struct EarlyCrash {
    const char* name;
    const char* crash;
};

class PlayerEarlyCrash : public PlayerCrash, public ::testing::WithParamInterface<EarlyCrash> {};

TEST_P(PlayerEarlyCrash, PlaysTheWholeFileAfterTheRestart) {
    const int64_t frames = rate / 2;
    const std::string file = pattern_file(frames);
    ASSERT_EQ(play(std::string("crash=") + GetParam().crash + ";crash_once=" + crashed_once, {file}), 0)
        << err;
    EXPECT_NE(err.find("driver crashed, restarted (1)"), std::string::npos) << err;
    EXPECT_EQ(recorded_from(frames), 0);
}

INSTANTIATE_TEST_SUITE_P(Points, PlayerEarlyCrash,
                         ::testing::Values(EarlyCrash{"in_start", "start"},
                                           EarlyCrash{"in_create_buffers", "create"}),
                         [](const ::testing::TestParamInfo<EarlyCrash>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PlayerCrash, ADriverThatKeepsCrashingIsGivenUpOn) {
    const std::string file = pattern_file(rate / 2);
    EXPECT_EQ(play("crash=start", {file}), 1);
    EXPECT_NE(err.find("the driver crashed 3 times within 60 s: giving up"), std::string::npos) << err;
    EXPECT_NE(err.find("restarted (2)"), std::string::npos) << err;
}

TEST_F(PlayerCrash, WithoutRestartsTheFirstCrashEndsThePlayer) {
    const std::string file = pattern_file(rate);
    EXPECT_EQ(play("crash=switch:20", {"--no-restart", file}), 1);
    EXPECT_NE(err.find("the server ended unexpectedly ("), std::string::npos) << err;
    EXPECT_EQ(err.find("restarted"), std::string::npos) << err;
}

}  // namespace
