// The JACK driver against a private jackd with its dummy backend: what it reports comes
// from the JACK server, the host's halves reach the ports in order, and a period change or
// the server going away sends the reset request without breaking anything.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "asio/asio.h"
#include "jack_driver.h"
#include "jack_test_support.h"
#include "test_wait.h"

namespace {

using std::chrono::milliseconds;

constexpr int32_t period = 512;
// Far above any driver call that ends, even sanitized: the driver's own limit is seconds.
constexpr int32_t call_limit_ms = 30000;

// A host that writes a running count into every half it is asked for: channel 0 gets
// +n / 2^20 and channel 1 -n / 2^20 for the n-th frame since the start (from 1).
struct TestHost {
    static inline float* halves[2][2] = {};  // [channel][half]
    static inline int32_t frames = 0;
    static inline std::atomic<int64_t> next_frame{1};
    static inline std::atomic<int32_t> switches{0};
    static inline std::atomic<int32_t> wrong_half{0};
    static inline std::atomic<int32_t> reset_requests{0};

    static void buffer_switch(int32_t half, ASIOBool) {
        if (half != switches % 2) wrong_half += 1;
        const int64_t first = next_frame.fetch_add(frames);
        for (int32_t i = 0; i < frames; ++i) {
            const float value = static_cast<float>(first + i) / 1048576.0f;
            halves[0][half][i] = value;
            halves[1][half][i] = -value;
        }
        switches += 1;
    }
    static void rate_changed(double) {}
    static int32_t message(int32_t selector, int32_t, void*, double*) {
        if (selector == kAsioResetRequest) reset_requests += 1;
        return 1;
    }
    static ASIOTime* switch_with_time(ASIOTime*, int32_t half, ASIOBool direct) {
        buffer_switch(half, direct);
        return nullptr;
    }
    static void reset() {
        next_frame = 1;
        switches = 0;
        wrong_half = 0;
        reset_requests = 0;
    }
};

ASIOCallbacks test_callbacks = {TestHost::buffer_switch, TestHost::rate_changed, TestHost::message,
                                TestHost::switch_with_time};

std::string error_message(JackDriver* driver) {
    char text[124] = {};
    driver->getErrorMessage(text);
    return text;
}

class JackDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (jackd_program().empty()) GTEST_SKIP() << "jackd is not installed (package jackd2)";
        ASSERT_TRUE(jack_server_start(server, jack_test_rate, period))
            << "jackd -d dummy did not start";
        TestHost::reset();
        driver = new JackDriver(JackSettings{}, "Test JACK");
    }
    void TearDown() override {
        if (driver != nullptr) driver->Release();
        jack_recorder_close(recorder);
        jack_server_stop(server);
    }
    // Two output buffers on channels 0 and 1, the host's halves noted.
    void create_buffers() {
        ASSERT_EQ(driver->init(nullptr), ASIOTrue) << error_message(driver);
        infos[0] = ASIOBufferInfo{ASIOFalse, 0, {nullptr, nullptr}};
        infos[1] = ASIOBufferInfo{ASIOFalse, 1, {nullptr, nullptr}};
        ASSERT_EQ(driver->createBuffers(infos, 2, period, &test_callbacks), ASE_OK) << error_message(driver);
        TestHost::frames = period;
        for (int c = 0; c < 2; ++c)
            for (int h = 0; h < 2; ++h) TestHost::halves[c][h] = static_cast<float*>(infos[c].buffers[h]);
    }

    JackServerProcess server;
    JackDriver* driver = nullptr;
    JackRecorder recorder;
    ASIOBufferInfo infos[2];
};

TEST_F(JackDriverTest, ReportsWhatTheJackServerFixes) {
    ASSERT_EQ(driver->init(nullptr), ASIOTrue) << error_message(driver);
    int32_t inputs = -1, outputs = -1;
    ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 0);
    EXPECT_EQ(outputs, 2) << "the dummy backend has two playback ports";
    int32_t min = 0, max = 0, preferred = 0, granularity = -1;
    ASSERT_EQ(driver->getBufferSize(&min, &max, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(preferred, period);
    EXPECT_EQ(min, period);
    EXPECT_EQ(max, period);
    EXPECT_EQ(driver->canSampleRate(jack_test_rate), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(44100), ASE_NoClock);
    EXPECT_EQ(driver->setSampleRate(44100), ASE_NoClock);
    EXPECT_EQ(driver->setSampleRate(jack_test_rate), ASE_OK);
    double current = 0;
    ASSERT_EQ(driver->getSampleRate(&current), ASE_OK);
    EXPECT_EQ(current, jack_test_rate);
    ASIOChannelInfo info{};
    info.channel = 1;
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.type, ASIOSTFloat32LSB);
    EXPECT_EQ(info.isActive, ASIOFalse);
    info.channel = 2;
    EXPECT_EQ(driver->getChannelInfo(&info), ASE_InvalidParameter);
    EXPECT_EQ(driver->outputReady(), ASE_NotPresent);
    // Buffers of another size than the period are refused.
    ASIOBufferInfo one = {ASIOFalse, 0, {nullptr, nullptr}};
    EXPECT_EQ(driver->createBuffers(&one, 1, period * 2, &test_callbacks), ASE_InvalidMode);
    EXPECT_EQ(driver->start(), ASE_InvalidMode) << "no buffers yet";
}

TEST_F(JackDriverTest, OutputsAreConnectedToThePlaybackPortsAndReportTheirLatency) {
    ASSERT_NO_FATAL_FAILURE(create_buffers());
    ASSERT_TRUE(jack_recorder_open(recorder, 2, jack_test_rate));
    jack_port_t* out_1 = jack_port_by_name(recorder.client, "zorvalin:out_1");
    jack_port_t* out_2 = jack_port_by_name(recorder.client, "zorvalin:out_2");
    ASSERT_NE(out_1, nullptr);
    ASSERT_NE(out_2, nullptr);
    EXPECT_TRUE(jack_port_connected_to(out_1, "system:playback_1"));
    EXPECT_TRUE(jack_port_connected_to(out_2, "system:playback_2"));
    jack_latency_range_t playback{};
    jack_port_get_latency_range(jack_port_by_name(recorder.client, "system:playback_1"), JackPlaybackLatency,
                                &playback);
    ASSERT_GT(playback.max, 0u);
    int32_t input_latency = -1, output_latency = -1;
    ASSERT_EQ(driver->getLatencies(&input_latency, &output_latency), ASE_OK);
    EXPECT_EQ(output_latency, static_cast<int32_t>(playback.max));
    EXPECT_EQ(input_latency, 0);
    ASIOChannelInfo info{};
    info.channel = 1;
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOTrue);
    // Disposing takes the ports away; new buffers bring them back.
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(jack_port_by_name(recorder.client, "zorvalin:out_1"), nullptr);
    ASSERT_EQ(driver->createBuffers(infos, 2, period, &test_callbacks), ASE_OK);
    EXPECT_NE(jack_port_by_name(recorder.client, "zorvalin:out_1"), nullptr);
}

TEST_F(JackDriverTest, EachCycleFillsTheNextHalfAndPlaysItInTheSameCycle) {
    ASSERT_NO_FATAL_FAILURE(create_buffers());
    ASSERT_TRUE(jack_recorder_open(recorder, 2, jack_test_rate * 4));
    ASSERT_TRUE(jack_recorder_connect(recorder, "^zorvalin:out_"));
    EXPECT_TRUE(wait_for("sound on the ports (they carry silence)", milliseconds(5000),
                         [&] { return recorder.frames > 4 * period; }));
    EXPECT_EQ(TestHost::switches, 0) << "no switch before the start";
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(wait_for("40 buffer switches", milliseconds(10000), [] { return TestHost::switches >= 40; }));
    ASSERT_EQ(driver->stop(), ASE_OK);
    const int32_t at_stop = TestHost::switches;
    // A cycle already past its look at the running flag still finishes its switch; then
    // the count stands still for many periods.
    int32_t stopped_at = 0;
    ASSERT_TRUE(wait_steady("the switches to stop", std::chrono::milliseconds(100),
                            std::chrono::seconds(5), [] { return TestHost::switches.load(); },
                            stopped_at));
    EXPECT_LE(stopped_at - at_stop, 1) << "switches after the stop";
    EXPECT_EQ(TestHost::wrong_half, 0) << "the halves must alternate from 0";
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_SPNotAdvancing);

    const std::vector<float> got = sounding_samples(jack_recorder_samples(recorder), 2);
    ASSERT_EQ(got.size(), static_cast<size_t>(2 * stopped_at * period)) << "frames lost or repeated";
    for (size_t f = 0; f < got.size() / 2; ++f) {
        const float value = static_cast<float>(f + 1) / 1048576.0f;
        ASSERT_EQ(got[2 * f], value) << "frame " << f;
        ASSERT_EQ(got[2 * f + 1], -value) << "frame " << f;
    }
}

TEST_F(JackDriverTest, APeriodChangeSendsTheResetRequestAndSilencesTheOldBuffers) {
    ASSERT_NO_FATAL_FAILURE(create_buffers());
    ASSERT_TRUE(jack_recorder_open(recorder, 2, jack_test_rate));
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(wait_for("4 buffer switches", milliseconds(5000), [] { return TestHost::switches >= 4; }));
    int changed = -1;
    must_return("jack_set_buffer_size", call_limit_ms,
                [&] { changed = jack_set_buffer_size(recorder.client, 2 * period); });
    ASSERT_EQ(changed, 0);
    ASSERT_TRUE(wait_for("a reset request", milliseconds(5000), [] { return TestHost::reset_requests > 0; }));
    int32_t switches = 0;
    EXPECT_TRUE(wait_steady("halves of the old size to stop being switched",
                            std::chrono::milliseconds(100), std::chrono::seconds(5),
                            [] { return TestHost::switches.load(); }, switches));
    EXPECT_EQ(TestHost::reset_requests, 1);
    int32_t min = 0, max = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(driver->getBufferSize(&min, &max, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(preferred, 2 * period);
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
}

// Shut down or killed, the server is reported as ended: told by JACK, not given up on (the
// answer limit here is far longer than any wait below), and said again by a driver object
// made right after, as the host's re-open makes one.
TEST_F(JackDriverTest, TheServerGoingAwaySendsTheResetRequestAndLaterCallsFail) {
    JackSettings settings;
    settings.answer_limit_ms = call_limit_ms;
    driver->Release();
    driver = nullptr;
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        if (signal != SIGTERM) {
            ASSERT_TRUE(jack_server_start(server, jack_test_rate, period))
                << "jackd -d dummy did not start";
            TestHost::reset();
        }
        driver = new JackDriver(settings, "Test JACK");
        ASSERT_NO_FATAL_FAILURE(create_buffers());
        ASSERT_EQ(driver->start(), ASE_OK);
        ASSERT_TRUE(wait_for("4 buffer switches", milliseconds(5000), [] { return TestHost::switches >= 4; }));
        jack_server_end(server, signal);
        ASSERT_TRUE(wait_for("a reset request", milliseconds(10000), [] { return TestHost::reset_requests > 0; }));
        int32_t min = 0, max = 0, preferred = 0, granularity = 0;
        EXPECT_EQ(driver->getBufferSize(&min, &max, &preferred, &granularity), ASE_NotPresent);
        int32_t inputs = 0, outputs = 0;
        EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_NotPresent);
        EXPECT_EQ(driver->start(), ASE_NotPresent);
        EXPECT_EQ(error_message(driver), "The JACK server has ended");
        must_return("releasing the driver of a server that went away", call_limit_ms, [&] {
            driver->stop();
            driver->disposeBuffers();
            driver->Release();
        });
        driver = nullptr;
        JackDriver* another = new JackDriver(settings, "Test JACK");
        must_return("init just after the server ended", call_limit_ms,
                    [&] { EXPECT_EQ(another->init(nullptr), ASIOFalse); });
        EXPECT_EQ(error_message(another), "The JACK server has ended");
        must_return("releasing a driver without a server", call_limit_ms, [&] { another->Release(); });
    }
}

// A server stopped mid-play is not called by anything: its cycles just stop. The driver
// gives up on it the answer limit after the last cycle, on its own, with the reset request;
// a pause shorter than that is no failure. A driver object made right after says why at
// once instead of waiting out the limit again.
TEST_F(JackDriverTest, AServerStoppedMidPlayIsGivenUpOnWithoutACall) {
    JackSettings settings;
    settings.answer_limit_ms = 2000;
    driver->Release();
    driver = new JackDriver(settings, "Test JACK");
    ASSERT_NO_FATAL_FAILURE(create_buffers());
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(wait_for("4 buffer switches", milliseconds(5000), [] { return TestHost::switches >= 4; }));

    jack_server_pause(server);
    std::this_thread::sleep_for(std::chrono::milliseconds(settings.answer_limit_ms / 4));
    jack_server_resume(server);
    const int32_t after_resume = TestHost::switches;
    EXPECT_TRUE(wait_for("the switches to go on after a short pause", milliseconds(10000),
                         [&] { return TestHost::switches >= after_resume + 4; }));
    EXPECT_EQ(TestHost::reset_requests, 0) << "given up on after a short pause";

    const auto paused_at = std::chrono::steady_clock::now();
    jack_server_pause(server);
    // Three times the limit: "gave up", not a speed goal.
    ASSERT_TRUE(wait_for("a reset request for a stopped server", milliseconds(3 * settings.answer_limit_ms),
                         [] { return TestHost::reset_requests > 0; }));
    EXPECT_GE(std::chrono::steady_clock::now() - paused_at, std::chrono::milliseconds(settings.answer_limit_ms / 2))
        << "given up on before the limit";
    EXPECT_EQ(error_message(driver), "The JACK server did not answer");
    int32_t inputs = 0, outputs = 0;
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_NotPresent);

    // As the host re-opens: the old driver released, then a new one.
    must_return("releasing the driver of a stopped server", call_limit_ms, [&] {
        driver->stop();
        driver->disposeBuffers();
        driver->Release();
    });
    driver = nullptr;
    JackDriver* another = new JackDriver(settings, "Test JACK");
    const auto init_at = std::chrono::steady_clock::now();
    must_return("init just after the server was given up on", call_limit_ms,
                [&] { EXPECT_EQ(another->init(nullptr), ASIOFalse); });
    EXPECT_LT(std::chrono::steady_clock::now() - init_at, std::chrono::milliseconds(settings.answer_limit_ms))
        << "waited for the server again";
    EXPECT_EQ(error_message(another), "The JACK server did not answer");
    must_return("releasing a driver that did not start", call_limit_ms, [&] { another->Release(); });
}

// A JACK server that is there but does not answer (here: stopped) is given up on after the
// answer limit, whatever the driver was doing: playing, holding an idle client, or opening
// one. Every call returns, and the driver says why it failed.
TEST_F(JackDriverTest, AServerThatStopsAnsweringIsGivenUpOn) {
    enum class Doing { playing, idle, opening };
    for (const Doing doing : {Doing::playing, Doing::idle, Doing::opening}) {
        SCOPED_TRACE(static_cast<int>(doing));
        if (doing != Doing::playing) {  // each case with a server of its own
            jack_server_stop(server);
            ASSERT_TRUE(jack_server_start(server, jack_test_rate, period))
                << "jackd -d dummy did not start";
        }
        JackSettings settings;
        settings.answer_limit_ms = 2000;
        JackDriver* silent = new JackDriver(settings, "Test JACK");
        if (doing == Doing::playing) {
            driver->Release();
            driver = silent;
            ASSERT_NO_FATAL_FAILURE(create_buffers());
            ASSERT_EQ(driver->start(), ASE_OK);
            ASSERT_TRUE(wait_for("4 buffer switches", milliseconds(5000), [] { return TestHost::switches >= 4; }));
        }
        if (doing == Doing::idle) {
            ASSERT_EQ(silent->init(nullptr), ASIOTrue);
        }

        jack_server_pause(server);
        must_return("a driver call with a silent server", call_limit_ms, [&] {
            if (doing == Doing::playing) {
                EXPECT_EQ(silent->stop(), ASE_OK);
                EXPECT_EQ(silent->disposeBuffers(), ASE_OK);
            }
            if (doing == Doing::opening) {
                EXPECT_EQ(silent->init(nullptr), ASIOFalse);
            }
        });
        char message[124] = {};
        silent->getErrorMessage(message);
        if (doing != Doing::idle) {
            EXPECT_STREQ(message, "The JACK server did not answer");
        }
        int32_t inputs = 0, outputs = 0;
        if (doing == Doing::playing) {
            EXPECT_EQ(silent->getChannels(&inputs, &outputs), ASE_NotPresent);
        }
        // The idle client's close is what waits here.
        must_return("releasing a driver of a silent server", call_limit_ms, [&] { silent->Release(); });
        if (doing == Doing::playing) driver = nullptr;
    }
}

TEST(JackSettings, ParsesItsKeysAndNamesWhatItDoesNotUnderstand) {
    const JackSettings s = jack_settings_parse("client=player;server=studio;outputs=8;connect=0");
    EXPECT_TRUE(s.problem.empty()) << s.problem;
    EXPECT_EQ(s.client_name, "player");
    EXPECT_EQ(s.server_name, "studio");
    EXPECT_EQ(s.outputs, 8);
    EXPECT_FALSE(s.connect);
    EXPECT_TRUE(jack_settings_parse("").problem.empty());
    for (const char* bad : {"outputs=0", "outputs=x", "connect=2", "client=", "colour=red", "outputs"}) {
        EXPECT_NE(jack_settings_parse(bad).problem.find(bad), std::string::npos) << bad;
    }
}

TEST(JackDriverWithoutServer, InitFailsWithAMessage) {
    JackSettings settings;
    settings.server_name = "zorvalin-no-such-server";
    JackDriver* driver = new JackDriver(settings, "");
    EXPECT_EQ(driver->init(nullptr), ASIOFalse);
    char name[32];
    driver->getDriverName(name);
    EXPECT_STREQ(name, "Zorvalin JACK");
    EXPECT_EQ(error_message(driver), "The JACK server is not running");
    int32_t inputs = 0, outputs = 0;
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_NotPresent);
    driver->Release();
}

}  // namespace
