// zorvalin-play through the server and the JACK driver into a JACK client of the test:
// what arrives at the client is what the files held, and a JACK server that goes away
// ends the player with a message instead of a hang or a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "file_contents.h"
#include "jack_test_support.h"
#include "pcm_pattern.h"
#include "platform/driver_registry.h"
#include "player.h"
#include "server_process.h"
#include "wav_writer.h"

namespace {

// Far above a player's run in these tests, even sanitized; the JACK driver gives up on a
// JACK server that does not answer within seconds.
constexpr int32_t player_limit_ms = 90000;

std::string write_float_file(const std::string& name, int64_t first, int64_t frames) {
    WavSpec spec;
    spec.tag = 3;
    spec.bits = 32;
    spec.rate = jack_test_rate;
    const std::string path = test_file(name);
    EXPECT_TRUE(write_bytes(path, wav_bytes(spec, pattern_pcm(Feed::f32, 2, first, frames))));
    return path;
}

class JackPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        if (jackd_program().empty()) GTEST_SKIP() << "jackd is not installed (package jackd2)";
        // A long period leaves a slow (sanitized) server time for its cycles: a late one is
        // an xrun, and JACK drops the cycle.
        ASSERT_TRUE(jack_server_start(server, jack_test_rate, 1024))
            << "jackd -d dummy did not start";
        ASSERT_TRUE(jack_recorder_open(recorder, 2, jack_test_rate * 20));
        use_own_driver_folder();
        for (const InstalledDriver& d : installed_drivers_list()) installed_driver_unregister(d.key);
        // The driver feeds the recorder in place of the dummy backend's playback ports.
        ASSERT_TRUE(installed_driver_register("jack", "Zorvalin JACK", "", program_path(ZORVALIN_JACK_NAME),
                                              "targets=^recorder:in_"));
    }
    void TearDown() override {
        jack_recorder_close(recorder);
        jack_server_stop(server);
    }
    int play(const std::vector<std::string>& arguments) {
        const std::string err_path = test_file("jack-player-err.txt");
        PlayerContext context;
        context.server_path = program_path(ZORVALIN_SERVER_NAME);
        context.out = std::fopen(test_file("jack-player-out.txt").c_str(), "w");
        context.err = std::fopen(err_path.c_str(), "w");
        std::vector<const char*> argv = {"zorvalin-play", "--driver", "jack"};
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        const int code = run_player(static_cast<int>(argv.size()), argv.data(), context);
        std::fclose(context.out);
        std::fclose(context.err);
        err = read_text(err_path);
        return code;
    }

    struct MidPlayEnd {
        bool arrived = false;
        int code = -1;
        double seconds = 0;  // from the signal to the player's end
    };
    // Plays a long file and, once its sound arrives at the recorder, sends the JACK server
    // the signal (SIGSTOP pauses it).
    MidPlayEnd play_then_signal(int signal) {
        const std::string file = write_float_file("jack-long.wav", 0, jack_test_rate * 20);
        MidPlayEnd end;
        std::chrono::steady_clock::time_point signalled{};
        must_return("the player", player_limit_ms, [&] {
            std::thread stopper([&] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!end.arrived && std::chrono::steady_clock::now() < deadline) {
                    end.arrived = !sounding_samples(jack_recorder_samples(recorder), 2).empty();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                // Closed while its server lives and answers: libjack may not let a client of a
                // dead server go, and a client of a stopped one waits with it.
                jack_recorder_close(recorder);
                signalled = std::chrono::steady_clock::now();
                if (signal == SIGSTOP) jack_server_pause(server);
                else jack_server_end(server, signal);
            });
            end.code = play({file});
            const auto ended = std::chrono::steady_clock::now();
            stopper.join();
            end.seconds = std::chrono::duration<double>(ended - signalled).count();
        });
        return end;
    }
    // A fresh JACK server and recorder, after one a case ended.
    void start_again() {
        jack_server_stop(server);
        ASSERT_TRUE(jack_server_start(server, jack_test_rate, 1024))
            << "jackd -d dummy did not start";
        ASSERT_TRUE(jack_recorder_open(recorder, 2, jack_test_rate * 20));
    }

    JackServerProcess server;
    JackRecorder recorder;
    std::string err;
};

TEST_F(JackPlayback, TwoFilesArriveBackToBackSampleForSample) {
    const int64_t frames1 = 30000;
    const int64_t frames2 = 12345;
    const std::string a = write_float_file("jack-a.wav", 0, frames1);
    const std::string b = write_float_file("jack-b.wav", frames1, frames2);
    int code = -1;
    must_return("the player", player_limit_ms, [&] { code = play({"--buffer-depth", "4", a, b}); });
    ASSERT_EQ(code, 0) << err;
    const std::vector<float> got = sounding_samples(jack_recorder_samples(recorder), 2);
    const std::vector<uint8_t> expected_bytes = pattern_pcm(Feed::f32, 2, 0, frames1 + frames2);
    for (size_t i = 0; i < got.size() && 4 * i < expected_bytes.size(); ++i) {
        float expected;
        std::memcpy(&expected, &expected_bytes[4 * i], 4);
        ASSERT_EQ(got[i], expected) << "frame " << i / 2 << " channel " << i % 2;
    }
    EXPECT_EQ(got.size() * 4, expected_bytes.size()) << "frames lost at the end, or invented";
}

// A JACK server that shuts down or dies mid-play ends the player with the driver's word for
// it. It is told, not given up on: the player ends well within the driver's 5 s answer limit.
TEST_F(JackPlayback, AJackServerThatGoesAwayEndsThePlayerWithAMessage) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        if (signal != SIGTERM) {
            ASSERT_NO_FATAL_FAILURE(start_again());
        }
        const MidPlayEnd end = play_then_signal(signal);
        ASSERT_TRUE(end.arrived) << "nothing arrived";
        EXPECT_EQ(end.code, 1);
        EXPECT_NE(err.find("the device failed and could not be opened again: The JACK server has ended"),
                  std::string::npos) << err;
        EXPECT_LT(end.seconds, 5.0) << err;
    }
}

// A JACK server that stops answering mid-play (here: stopped) is given up on by the driver,
// which the player says, before its own 10 s stall detector would have fired.
TEST_F(JackPlayback, AJackServerThatStopsAnsweringEndsThePlayerWithAMessage) {
    const MidPlayEnd end = play_then_signal(SIGSTOP);
    ASSERT_TRUE(end.arrived) << "nothing arrived";
    EXPECT_EQ(end.code, 1);
    EXPECT_NE(err.find("the device failed and could not be opened again: The JACK server did not answer"),
              std::string::npos) << err;
    EXPECT_EQ(err.find("stalled"), std::string::npos) << err;
    EXPECT_LT(end.seconds, 10.0) << err;
}

TEST(JackPlaybackWithoutServer, ThePlayerIsToldThatNoJackServerIsRunning) {
    use_own_driver_folder();
    for (const InstalledDriver& d : installed_drivers_list()) installed_driver_unregister(d.key);
    ASSERT_TRUE(installed_driver_register("jack", "Zorvalin JACK", "", program_path(ZORVALIN_JACK_NAME),
                                          "server=zorvalin-no-such-server"));
    const std::string file = write_float_file("jack-nowhere.wav", 0, jack_test_rate / 10);
    // The server says what the driver said on its standard error, which it has from the
    // player: caught here in a file.
    const std::string server_err_path = test_file("jack-server-err.txt");
    const std::string player_err_path = test_file("jack-player-err.txt");
    const int saved = dup(2);
    const int caught = open(server_err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(caught, 0);
    dup2(caught, 2);
    close(caught);
    PlayerContext context;
    context.server_path = program_path(ZORVALIN_SERVER_NAME);
    context.out = std::fopen(test_file("jack-player-out.txt").c_str(), "w");
    context.err = std::fopen(player_err_path.c_str(), "w");
    const char* argv[] = {"zorvalin-play", file.c_str()};
    const int code = run_player(2, argv, context);
    std::fclose(context.out);
    std::fclose(context.err);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(code, 1);
    const std::string server_err = read_text(server_err_path);
    const std::string player_err = read_text(player_err_path);
    EXPECT_NE(server_err.find("zorvalin-server: the driver did not start: The JACK server is not running\n"),
              std::string::npos) << server_err;
    EXPECT_EQ(server_err.find("not running", server_err.find("not running") + 1), std::string::npos)
        << "said more than once: " << server_err;
    EXPECT_NE(player_err.find("the driver \"Zorvalin JACK\" could not be opened for jack-nowhere.wav"),
              std::string::npos) << player_err;
    EXPECT_EQ(player_err.find("--resample"), std::string::npos) << "the rate is not the reason: " << player_err;
}

}  // namespace
