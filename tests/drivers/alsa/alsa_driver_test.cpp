// The ALSA driver on stand-in devices (alsa_test_devices.h): what it reports comes from the
// device, the host's halves reach the device byte for byte at every sample format, the
// switches follow the device's clock where it has one and the driver's where it keeps no
// time, an underrun is recovered without losing a frame, and a device that is missing,
// busy, failing, stuck or unplugged says so without a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "alsa_driver.h"
#include "alsa_settings.h"
#include "alsa_test_devices.h"
#include "asio/asio.h"
#include "test_wait.h"

namespace {

using std::chrono::milliseconds;

// Far above any call of the driver that ends; the driver itself waits at most a second.
constexpr milliseconds call_limit{20000};

// Runs call on a thread of its own; a call that does not return within limit fails the
// test and ends the program, since nothing after it could be trusted.
void must_return(const char* what, milliseconds limit, const std::function<void()>& call) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([call, done] {
        call();
        done->set_value();
    }).detach();
    if (returned.wait_for(limit) == std::future_status::ready) return;
    ADD_FAILURE() << what << " did not return within " << limit.count() << " ms";
    std::fflush(nullptr);
    std::_Exit(1);
}

// Sample s (= frame * outputs + output) of the pattern: its first two bytes count the
// samples (from 1, wrapping before 0), the others vary with them. No sample is zero.
void pattern_sample(int64_t s, int32_t bytes, uint8_t* out) {
    const uint32_t count = static_cast<uint32_t>(s % 65535 + 1);
    out[0] = static_cast<uint8_t>(count);
    out[1] = static_cast<uint8_t>(count >> 8);
    for (int32_t k = 2; k < bytes; ++k) out[k] = static_cast<uint8_t>(s * 3 + k);
}

// A host that writes the pattern into every half it is asked for, counts the switches and
// the driver's messages, and can stall inside one switch as a late host does.
struct TestHost {
    static inline std::vector<uint8_t*> halves[2];  // per active output
    static inline std::vector<int32_t> outputs;     // the device output of each
    static inline int32_t device_outputs = 0;
    static inline int32_t frames = 0;
    static inline int32_t bytes = 0;
    static inline std::atomic<int64_t> next_frame{0};
    static inline std::atomic<int32_t> switches{0};
    static inline std::atomic<int32_t> wrong_half{0};
    static inline std::atomic<int32_t> resyncs{0};
    static inline std::atomic<int32_t> resets{0};
    static inline std::atomic<int32_t> stall_switch{-1};
    static inline std::atomic<int32_t> stall_ms{0};

    static void buffer_switch(int32_t half, ASIOBool) {
        if (half != switches % 2) wrong_half += 1;
        const int64_t first = next_frame.fetch_add(frames);
        for (size_t i = 0; i < outputs.size(); ++i) {
            for (int32_t f = 0; f < frames; ++f) {
                pattern_sample((first + f) * device_outputs + outputs[i], bytes,
                               halves[half][i] + static_cast<size_t>(f) * bytes);
            }
        }
        if (++switches == stall_switch) std::this_thread::sleep_for(milliseconds(stall_ms));
    }
    static void rate_changed(double) {}
    static int32_t message(int32_t selector, int32_t, void*, double*) {
        if (selector == kAsioResyncRequest) resyncs += 1;
        if (selector == kAsioResetRequest) resets += 1;
        return 1;
    }
    static ASIOTime* switch_with_time(ASIOTime*, int32_t half, ASIOBool direct) {
        buffer_switch(half, direct);
        return nullptr;
    }
    static void reset() {
        next_frame = 0;
        switches = 0;
        wrong_half = 0;
        resyncs = 0;
        resets = 0;
        stall_switch = -1;
        stall_ms = 0;
    }
};

ASIOCallbacks test_callbacks = {TestHost::buffer_switch, TestHost::rate_changed, TestHost::message,
                                TestHost::switch_with_time};

std::string error_message(AsioDriver* driver) {
    char text[124] = {};
    driver->getErrorMessage(text);
    return text;
}

class AlsaDriverTest : public ::testing::Test {
protected:
    void TearDown() override { release(); }

    // A driver on pcm_name, initialised; the test fails when init does.
    void open(const std::string& pcm_name, const std::string& extra_settings = "") {
        driver = new AlsaDriver(alsa_settings_parse("device=" + pcm_name + ";" + extra_settings),
                                "ALSA test");
        ASIOBool started = ASIOFalse;
        must_return("init", call_limit, [&] { started = driver->init(nullptr); });
        ASSERT_EQ(started, ASIOTrue) << error_message(driver);
    }
    // Buffers for these outputs of the device, at the driver's preferred size.
    void create(const std::vector<int32_t>& outputs) {
        int32_t min = 0, max = 0, preferred = 0, granularity = 0, inputs = 0;
        ASSERT_EQ(driver->getBufferSize(&min, &max, &preferred, &granularity), ASE_OK);
        ASSERT_EQ(driver->getChannels(&inputs, &TestHost::device_outputs), ASE_OK);
        ASIOChannelInfo info{0, ASIOFalse, ASIOFalse, 0, 0, {}};
        ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
        TestHost::reset();
        TestHost::frames = preferred;
        TestHost::bytes = info.type == ASIOSTInt16LSB || info.type == ASIOSTInt16MSB       ? 2
                          : info.type == ASIOSTInt24LSB || info.type == ASIOSTInt24MSB     ? 3
                          : info.type == ASIOSTFloat64LSB || info.type == ASIOSTFloat64MSB ? 8
                                                                                           : 4;
        TestHost::outputs = outputs;
        infos.clear();
        for (int32_t output : outputs)
            infos.push_back(ASIOBufferInfo{ASIOFalse, output, {nullptr, nullptr}});
        ASSERT_EQ(driver->createBuffers(infos.data(), static_cast<int32_t>(infos.size()), preferred,
                                        &test_callbacks),
                  ASE_OK);
        for (int32_t half = 0; half < 2; ++half) {
            TestHost::halves[half].clear();
            for (const ASIOBufferInfo& b : infos)
                TestHost::halves[half].push_back(static_cast<uint8_t*>(b.buffers[half]));
        }
    }
    void start() {
        ASIOError result = ASE_OK;
        must_return("start", call_limit, [&] { result = driver->start(); });
        ASSERT_EQ(result, ASE_OK) << error_message(driver);
    }
    void wait_switches(int32_t count) {
        ASSERT_TRUE(
            wait_for("buffer switches", call_limit, [&] { return TestHost::switches >= count; }))
            << "after " << TestHost::switches << " switches: " << error_message(driver);
    }
    void stop() {
        must_return("stop", call_limit, [&] { EXPECT_EQ(driver->stop(), ASE_OK); });
    }
    // Disposes and releases: the device is closed and its capture complete.
    void release() {
        if (driver == nullptr) return;
        must_return("disposeBuffers and Release", call_limit, [&] {
            driver->disposeBuffers();
            EXPECT_EQ(driver->Release(), 0u);
        });
        driver = nullptr;
    }
    // The capture is the pattern from its first frame, every frame of it: outputs the host
    // did not activate are silent. Every switch but the last one reached the device.
    void expect_capture_is_pattern(const std::string& pcm_name) {
        const std::vector<uint8_t> capture = read_capture(pcm_name);
        const size_t frame_bytes = static_cast<size_t>(TestHost::device_outputs * TestHost::bytes);
        ASSERT_EQ(capture.size() % (frame_bytes * TestHost::frames), 0u);
        const int64_t captured = static_cast<int64_t>(capture.size() / frame_bytes);
        EXPECT_GE(captured, (TestHost::switches - 1) * int64_t{TestHost::frames}) << "frames lost";
        EXPECT_LE(captured, TestHost::next_frame.load()) << "frames invented";
        std::vector<uint8_t> expected(frame_bytes);
        for (int64_t f = 0; f < captured; ++f) {
            std::fill(expected.begin(), expected.end(), 0);
            for (int32_t output : TestHost::outputs) {
                pattern_sample(f * TestHost::device_outputs + output, TestHost::bytes,
                               expected.data() + static_cast<size_t>(output * TestHost::bytes));
            }
            ASSERT_EQ(std::memcmp(capture.data() + f * frame_bytes, expected.data(), frame_bytes),
                      0)
                << "frame " << f << " of " << captured;
        }
    }

    AlsaDriver* driver = nullptr;
    std::vector<ASIOBufferInfo> infos;
};

struct FormatCase {
    const char* format;
    uint32_t rate;
    ASIOSampleType type;
};

class EveryFormat : public AlsaDriverTest, public ::testing::WithParamInterface<FormatCase> {};

// A device of one format and one rate: the driver offers that format's ASIO type and that
// rate only, and the capture is what the host wrote, byte for byte.
TEST_P(EveryFormat, TheDeviceReceivesTheHalvesByteForByte) {
    const FormatCase c = GetParam();
    const std::string pcm = std::string("cap_") + c.format;
    use_test_pcms(pcm, {{pcm, PcmKind::capture, c.format, c.rate, 2}});
    ASSERT_NO_FATAL_FAILURE(open(pcm, "period=1024"));
    ASIOChannelInfo info{1, ASIOFalse, ASIOFalse, 0, -1, {}};
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.type, c.type);
    double rate = 0;
    ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(driver->canSampleRate(c.rate), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(c.rate == 48000 ? 44100 : 48000), ASE_NoClock);

    ASSERT_NO_FATAL_FAILURE(create({0, 1}));
    ASSERT_NO_FATAL_FAILURE(start());
    wait_switches(12);
    stop();
    EXPECT_EQ(TestHost::wrong_half, 0);
    release();
    expect_capture_is_pattern(pcm);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         ::testing::Values(FormatCase{"S16_LE", 44100, ASIOSTInt16LSB},
                                           FormatCase{"S16_BE", 48000, ASIOSTInt16MSB},
                                           FormatCase{"S24_3LE", 88200, ASIOSTInt24LSB},
                                           FormatCase{"S24_3BE", 96000, ASIOSTInt24MSB},
                                           FormatCase{"S24_LE", 176400, ASIOSTInt32LSB24},
                                           FormatCase{"S24_BE", 192000, ASIOSTInt32MSB24},
                                           FormatCase{"S32_LE", 44100, ASIOSTInt32LSB},
                                           FormatCase{"S32_BE", 48000, ASIOSTInt32MSB},
                                           FormatCase{"FLOAT_LE", 96000, ASIOSTFloat32LSB},
                                           FormatCase{"FLOAT_BE", 44100, ASIOSTFloat32MSB},
                                           FormatCase{"FLOAT64_LE", 48000, ASIOSTFloat64LSB},
                                           FormatCase{"FLOAT64_BE", 192000, ASIOSTFloat64MSB}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.format);
                         });

struct LayoutCase {
    const char* what;
    TestPcm device;
    std::string settings;
    int32_t outputs;
    ASIOSampleType type;
    double first_rate;
    std::vector<double> taken;
    std::vector<double> refused;
    int32_t period;
    int32_t latency;
};

class Layouts : public AlsaDriverTest, public ::testing::WithParamInterface<LayoutCase> {};

// What the driver reports is what the device takes and the settings choose.
TEST_P(Layouts, ReportWhatTheDeviceTakes) {
    const LayoutCase& c = GetParam();
    use_test_pcms("layout", {c.device});
    ASSERT_NO_FATAL_FAILURE(open(c.device.name, c.settings));
    int32_t inputs = -1, outputs = -1;
    ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 0);
    EXPECT_EQ(outputs, c.outputs);
    for (int32_t channel = 0; channel < c.outputs; ++channel) {
        ASIOChannelInfo info{channel, ASIOFalse, ASIOTrue, 0, -1, {}};
        ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.isActive, ASIOFalse);
    }
    ASIOChannelInfo past{c.outputs, ASIOFalse, ASIOFalse, 0, 0, {}};
    EXPECT_EQ(driver->getChannelInfo(&past), ASE_InvalidParameter);
    double rate = 0;
    ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, c.first_rate);
    for (double r : c.taken) EXPECT_EQ(driver->canSampleRate(r), ASE_OK) << r;
    for (double r : c.refused) EXPECT_EQ(driver->canSampleRate(r), ASE_NoClock) << r;
    for (double r : c.refused) EXPECT_EQ(driver->setSampleRate(r), ASE_NoClock) << r;
    int32_t min = 0, max = 0, preferred = 0, granularity = -1, latency_in = -1, latency_out = -1;
    ASSERT_EQ(driver->getBufferSize(&min, &max, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(preferred, c.period);
    EXPECT_EQ(min, c.period);
    EXPECT_EQ(max, c.period);
    ASSERT_EQ(driver->getLatencies(&latency_in, &latency_out), ASE_OK);
    EXPECT_EQ(latency_out, c.latency);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, Layouts,
    ::testing::Values(
        LayoutCase{"AnyDeviceIsStereoInItsWidestFormat", {"any", PcmKind::capture, "", 0, 0}, "",
                   2, ASIOSTInt32LSB, 48000, {44100, 96000, 192000, 8000}, {44100.5, 0, -48000},
                   512, 1536},
        LayoutCase{"FixedDeviceOffersItsOwnLayoutOnly",
                   {"fixed", PcmKind::capture, "S24_3LE", 96000, 6}, "", 6, ASIOSTInt24LSB, 96000,
                   {96000}, {44100, 48000, 192000}, 512, 1536},
        LayoutCase{"DeviceWithAListOfRatesTakesThoseOnly",
                   {"clocked", PcmKind::paced, "", 0, 0, {44100, 96000}}, "", 2, ASIOSTInt32LSB,
                   44100, {44100, 96000}, {48000, 88200}, 512, 1536},
        LayoutCase{"SettingsChooseFormatOutputsAndPeriod", {"any", PcmKind::capture, "", 0, 0},
                   "format=FLOAT_BE;channels=4;period=300;periods=4", 4, ASIOSTFloat32MSB, 48000,
                   {44100}, {}, 300, 1200}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.what); });

TEST_F(AlsaDriverTest, OutputsTheHostLeftInactiveAreSilent) {
    use_test_pcms("inactive", {{"three", PcmKind::capture, "S16_LE", 48000, 3}});
    ASSERT_NO_FATAL_FAILURE(open("three", "period=256"));
    ASSERT_NO_FATAL_FAILURE(create({2, 0}));
    ASIOChannelInfo middle{1, ASIOFalse, ASIOTrue, 0, 0, {}};
    ASSERT_EQ(driver->getChannelInfo(&middle), ASE_OK);
    EXPECT_EQ(middle.isActive, ASIOFalse);
    ASSERT_NO_FATAL_FAILURE(start());
    wait_switches(8);
    stop();
    release();
    expect_capture_is_pattern("three");
}

// alsa-lib's null device takes every frame at once: the driver's clock paces it as a
// device playing at the rate would, never more than its buffer ahead.
TEST_F(AlsaDriverTest, ADeviceWithoutTimeIsPacedByTheClock) {
    use_test_pcms("pacing", {{"fast", PcmKind::capture, "S32_LE", 48000, 2}});
    ASSERT_NO_FATAL_FAILURE(open("fast", "period=256;periods=2"));
    ASSERT_NO_FATAL_FAILURE(create({0, 1}));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(start());
    // The host may be asked for the period after the buffer's two as soon as one is free.
    const auto within_the_clock = [&] {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return TestHost::switches * 256.0 <= 3 * 256.0 + seconds * 48000.0;
    };
    EXPECT_TRUE(
        holds_throughout("switches no faster than the rate", milliseconds(300), within_the_clock));
    EXPECT_GT(TestHost::switches, 3) << "the clock did not move the device on";
    stop();
}

// A device with a clock of its own, running at half the rate's speed: the driver follows
// the device, not its own clock, and the device still gets every frame.
TEST_F(AlsaDriverTest, ADeviceWithAClockPacesTheSwitches) {
    TestPcm slow{"slow", PcmKind::paced, "", 0, 0, {48000}};
    slow.speed = 0.5;
    use_test_pcms("clocked", {slow});
    ASSERT_NO_FATAL_FAILURE(open("slow", "format=S16_LE;period=256;periods=2"));
    ASSERT_NO_FATAL_FAILURE(create({0, 1}));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(start());
    const auto within_the_device = [&] {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return TestHost::switches * 256.0 <= 3 * 256.0 + seconds * 24000.0;
    };
    EXPECT_TRUE(holds_throughout("switches no faster than the device plays", milliseconds(300),
                                 within_the_device));
    EXPECT_GT(TestHost::switches, 3) << "the device's clock did not move it on";
    stop();
    release();
    expect_capture_is_pattern("slow");
}

TEST_F(AlsaDriverTest, NoSwitchAfterStopReturns) {
    use_test_pcms("stop", {{"stopped", PcmKind::capture, "S16_LE", 48000, 2}});
    ASSERT_NO_FATAL_FAILURE(open("stopped", "period=256"));
    ASSERT_NO_FATAL_FAILURE(create({0, 1}));
    ASSERT_NO_FATAL_FAILURE(start());
    wait_switches(5);
    stop();
    const int32_t at_stop = TestHost::switches;
    EXPECT_TRUE(holds_throughout("no switch after stop", milliseconds(100),
                                 [&] { return TestHost::switches == at_stop; }));
    // And it plays on when started again, from half 0.
    TestHost::wrong_half = 0;
    TestHost::switches = 0;
    ASSERT_NO_FATAL_FAILURE(start());
    wait_switches(5);
    stop();
    EXPECT_EQ(TestHost::wrong_half, 0);
}

class Underruns : public AlsaDriverTest, public ::testing::WithParamInterface<TestPcm> {};

// The host stalls in one switch for several buffers' time: the device runs dry, the
// driver recovers it and tells the host, and playback goes on with nothing lost. A device
// with a clock reports the underrun itself; one without is caught out by the driver's clock.
TEST_P(Underruns, AreRecoveredAndToldWithoutLosingAFrame) {
    const TestPcm& pcm = GetParam();
    use_test_pcms("underrun", {pcm});
    ASSERT_NO_FATAL_FAILURE(open(pcm.name, "period=256;periods=2"));
    ASSERT_NO_FATAL_FAILURE(create({0, 1}));
    TestHost::stall_switch = 6;
    TestHost::stall_ms = 60;  // almost six buffers of 512 frames at 48 kHz
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_for("a resync request", call_limit, [] { return TestHost::resyncs > 0; }));
    wait_switches(20);
    stop();
    EXPECT_EQ(TestHost::resets, 0);
    release();
    expect_capture_is_pattern(pcm.name);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, Underruns,
    ::testing::Values(TestPcm{"unclocked", PcmKind::capture, "S24_3LE", 48000, 2},
                      TestPcm{"clocked", PcmKind::paced, "", 0, 0, {48000}}),
    [](const ::testing::TestParamInfo<TestPcm>& info) { return info.param.name; });

struct FailureCase {
    TestPcm device;
    std::string message;
};

class Failures : public AlsaDriverTest, public ::testing::WithParamInterface<FailureCase> {};

// A device that fails while playing: the host is asked for a reset, the driver says what
// happened and will not start again, and nothing hangs.
TEST_P(Failures, AskForAResetAndSayWhy) {
    const FailureCase& c = GetParam();
    use_test_pcms("failing", {c.device});
    ASSERT_NO_FATAL_FAILURE(open(c.device.name, "format=S16_LE;period=256"));
    ASSERT_NO_FATAL_FAILURE(create({0, 1}));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_for("a reset request", call_limit, [] { return TestHost::resets > 0; }));
    EXPECT_EQ(error_message(driver), c.message);
    ASIOError again = ASE_OK;
    must_return("start after the failure", call_limit, [&] { again = driver->start(); });
    EXPECT_EQ(again, ASE_HWMalfunction);
    EXPECT_EQ(error_message(driver), c.message);
    stop();
    EXPECT_EQ(TestHost::resets, 1);
    EXPECT_EQ(TestHost::resyncs, 0);
}

TestPcm paced_until(const char* name, int64_t stall_after, int64_t vanish_after) {
    TestPcm pcm{name, PcmKind::paced, "", 0, 0, {48000}};
    pcm.stall_after = stall_after;
    pcm.vanish_after = vanish_after;
    return pcm;
}

// The paced devices fail once their first period has played. The driver prefills every
// period before it starts a device, so no underrun can come before the failure, however late
// the driver's thread runs on a busy machine (a later failure let one come first, and the
// test took its resync for the failure's).
INSTANTIATE_TEST_SUITE_P(
    Devices, Failures,
    ::testing::Values(FailureCase{{"full", PcmKind::failing, "", 0, 0},
                                  "The ALSA device \"full\" failed: Input/output error"},
                      FailureCase{paced_until("stuck", 1, 0),
                                  "The ALSA device \"stuck\" stopped playing"},
                      FailureCase{paced_until("unplugged", 0, 1),
                                  "The ALSA device \"unplugged\" was disconnected"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.device.name; });

struct RefusalCase {
    const char* what;
    std::string pcm;
    std::string settings;
    std::string message;
};

class Refusals : public AlsaDriverTest, public ::testing::WithParamInterface<RefusalCase> {};

// A device that cannot be had fails init at once, with a message that says why.
TEST_P(Refusals, InitFailsAtOnceSayingWhy) {
    const RefusalCase& c = GetParam();
    use_test_pcms("refusals", {{"busy", PcmKind::busy, "", 0, 0},
                               {"stereo16", PcmKind::capture, "S16_LE", 48000, 2}});
    // Another opener holds the busy device from the first case on. It is never closed:
    // alsa-lib's share plugin writes to memory it has freed when one of its devices closes.
    static snd_pcm_t* holder = nullptr;
    if (holder == nullptr) {
        ASSERT_EQ(snd_pcm_open(&holder, "busy", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
    }
    driver = new AlsaDriver(alsa_settings_parse("device=" + c.pcm + ";" + c.settings), "ALSA test");
    ASIOBool started = ASIOTrue;
    must_return("init", milliseconds(1000), [&] { started = driver->init(nullptr); });
    EXPECT_EQ(started, ASIOFalse);
    EXPECT_EQ(error_message(driver), c.message);
    int32_t inputs = 0, outputs = 0;
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_NotPresent);
    EXPECT_EQ(driver->start(), ASE_NotPresent);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, Refusals,
    ::testing::Values(
        RefusalCase{"Missing", "nosuchpcm", "", "The ALSA device \"nosuchpcm\" does not exist"},
        RefusalCase{"Busy", "busy", "",
                    "The ALSA device \"busy\" is busy: another program is using it"},
        RefusalCase{"FormatNotTaken", "stereo16", "format=S32_LE",
                    "The ALSA device \"stereo16\" does not take the format S32_LE"},
        RefusalCase{"ChannelsNotTaken", "stereo16", "channels=3",
                    "The ALSA device \"stereo16\" does not take 3 channels"},
        RefusalCase{"OnePeriod", "stereo16", "periods=1", "Bad ALSA driver setting \"periods=1\""},
        RefusalCase{"UnknownFormat", "stereo16", "format=S20_LE",
                    "Bad ALSA driver setting \"format=S20_LE\""},
        RefusalCase{"UnknownKey", "stereo16", "speed=fast",
                    "Bad ALSA driver setting \"speed=fast\""}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.what); });

}  // namespace
