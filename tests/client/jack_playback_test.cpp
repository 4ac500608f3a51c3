// zorvalin-play through the server and the JACK driver into a JACK client of the test:
// what arrives at the client is what the files held, and a JACK server that goes away
// ends the player with a message instead of a hang or a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "jack_test_support.h"
#include "pcm_pattern.h"
#include "platform/driver_registry.h"
#include "player.h"
#include "server_process.h"
#include "wav_bytes.h"

namespace {

constexpr int32_t rate = 48000;
// Far above a player's run in these tests, even sanitized; the JACK driver gives up on a
// JACK server that does not answer within seconds.
constexpr int32_t player_limit_ms = 90000;

std::string write_float_file(const std::string& name, int64_t first, int64_t frames) {
    WavSpec spec;
    spec.tag = 3;
    spec.bits = 32;
    spec.rate = rate;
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
        ASSERT_TRUE(jack_server_start(server, rate, 1024)) << "jackd -d dummy did not start";
        ASSERT_TRUE(jack_recorder_open(recorder, 2, rate * 20));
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

TEST_F(JackPlayback, AJackServerThatGoesAwayEndsThePlayerWithAMessage) {
    const std::string file = write_float_file("jack-long.wav", 0, rate * 20);
    int code = -1;
    bool arrived = false;
    must_return("the player", player_limit_ms, [&] {
        // Once sound arrives, or the player has had long enough, the JACK server goes away.
        std::thread stopper([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!arrived && std::chrono::steady_clock::now() < deadline) {
                arrived = !sounding_samples(jack_recorder_samples(recorder), 2).empty();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Closed while its server lives: libjack may not let a client of a dead server go.
            jack_recorder_close(recorder);
            jack_server_stop(server);
        });
        code = play({file});
        stopper.join();
    });
    ASSERT_TRUE(arrived) << "nothing arrived";
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("the device failed and could not be opened again"), std::string::npos) << err;
}

TEST(JackPlaybackWithoutServer, ThePlayerIsToldThatNoJackServerIsRunning) {
    for (const InstalledDriver& d : installed_drivers_list()) installed_driver_unregister(d.key);
    ASSERT_TRUE(installed_driver_register("jack", "Zorvalin JACK", "", program_path(ZORVALIN_JACK_NAME),
                                          "server=zorvalin-no-such-server"));
    const std::string file = write_float_file("jack-nowhere.wav", 0, rate / 10);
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
