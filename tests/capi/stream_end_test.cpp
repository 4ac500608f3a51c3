// What the C interface adds to the protocol's commands: the drain that loses nothing,
// whether the device closes at the end of the stream or stays open for the next one, with
// and without resampling; and the server's account of a refused open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "file_contents.h"
#include "own_instance.h"
#include "platform/platform.h"
#include "program_path.h"
#include "sim_registration.h"
#include "test_folder.h"
#include "wav_reader.h"
#include "zorvalin/client.h"

namespace {

const std::string server_path = program_path(ZORVALIN_SERVER_NAME);

void register_sims(const std::vector<std::pair<std::string, std::string>>& sims) {
    std::vector<SimRegistration> registrations;
    for (const auto& [description, settings] : sims) {
        const std::string key = "drain-sim-" + std::to_string(registrations.size());
        registrations.push_back({key, description, settings});
    }
    ASSERT_TRUE(register_only(registrations));
}

ZorvalinClient* start_with(const ZorvalinSettings& settings) {
    ZorvalinStartFailure failure{};
    ZorvalinClient* client = zorvalin_start(server_path.c_str(), 20000, nullptr, &failure);
    EXPECT_NE(client, nullptr) << "start failed, reason " << failure.reason;
    if (client != nullptr) {
        EXPECT_EQ(zorvalin_store_settings(client, &settings), 0);
    }
    return client;
}

// One second of 44.1 kHz 16-bit stereo in which no frame is silent: a sine on the left, a
// ramp that never reaches zero on the right.
constexpr int32_t rate = 44100;
std::vector<int16_t> test_second() {
    std::vector<int16_t> samples(2 * rate);
    for (int32_t i = 0; i < rate; ++i) {
        samples[2 * i] = static_cast<int16_t>(std::lround(9000.0 * std::sin(i * 0.0627)));
        samples[2 * i + 1] = static_cast<int16_t>(1000 + i % 20000);
    }
    return samples;
}

// Writes everything, paced on the writable room.
void write_all(ZorvalinClient* client, const std::vector<int16_t>& samples) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    const int32_t total = static_cast<int32_t>(samples.size() * 2);
    int32_t done = 0;
    while (done < total) {
        const int32_t room = zorvalin_writable_bytes(client);
        ASSERT_NE(room, ZORVALIN_NO_ANSWER);
        // Odd pieces: a write may end inside a frame.
        const int32_t piece = std::min({room, total - done, 3001});
        if (piece <= 0) {
            sleep_ms(2);
            continue;
        }
        ASSERT_EQ(zorvalin_write(client, bytes + done, piece), 0);
        done += piece;
    }
}

struct DrainCase {
    const char* name;
    bool keep_open;
    bool resample;
};

class Drain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(Drain, EverythingWrittenIsInTheRenderBeforeTheStreamEnds) {
    const DrainCase& c = GetParam();
    const std::string render = test_file(std::string("drain-") + c.name + ".wav");
    // A real-time device with a ring far longer than a short stream needs to start it.
    register_sims({{"Drain Sim", std::string("outputs=2;buffer=512;mode=realtime;rates=") +
                                     (c.resample ? "48000" : "44100") + ";record=" + render}});
    ZorvalinSettings settings{};
    settings.buffer_depth = 4;
    settings.keep_device_open = c.keep_open ? 1 : 0;
    settings.resample_enabled = c.resample ? 1 : 0;
    settings.resample_rate = 48000;
    settings.resample_quality = 1;
    ZorvalinClient* client = start_with(settings);
    ASSERT_NE(client, nullptr);
    ASSERT_GE(zorvalin_open_stream(client, rate, 16, 2), 0);
    // The stream ends inside a frame: a left sample without its right one.
    constexpr int16_t last_left = 1234;
    std::vector<int16_t> second = test_second();
    second.push_back(last_left);
    write_all(client, second);
    ASSERT_EQ(zorvalin_drain(client, 20000), 0);
    // The partial frame, completed with silence, is the stream's last: counted in both
    // modes, and the silence a kept-open drain wrote behind it is not.
    ZorvalinStreamClock clock{};
    ASSERT_EQ(zorvalin_stream_clock(client, &clock), 0);
    EXPECT_EQ(clock.written_frames, rate + 1);
    EXPECT_EQ(zorvalin_written_time_ms(client), 1000);
    EXPECT_EQ(zorvalin_end_stream(client, 0), 0);
    EXPECT_EQ(zorvalin_quit(client, 5000), 0);

    const WavContents recorded = read_wav(render);
    ASSERT_TRUE(recorded.ok) << render;
    ASSERT_EQ(recorded.channels, 2);
    const std::vector<double> heard = without_silent_frames(recorded.samples, 2);
    if (!c.resample) {
        // The sim's 32-bit outputs carry each 16-bit sample in their upper half.
        second.push_back(0);  // the silence that completed the last frame
        ASSERT_EQ(heard.size(), second.size()) << "frames lost or added at the end";
        for (size_t i = 0; i < second.size(); ++i) {
            ASSERT_EQ(heard[i], second[i] * 65536.0) << "sample " << i;
        }
    } else {
        // At 48 kHz the second is 48000 frames, give or take the filter's edges.
        EXPECT_GE(heard.size() / 2, 48000u - 48u) << "the end of the stream was cut";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Drain,
                         ::testing::Values(DrainCase{"closed_at_end", false, false},
                                           DrainCase{"kept_open", true, false},
                                           DrainCase{"closed_at_end_resampled", false, true},
                                           DrainCase{"kept_open_resampled", true, true}),
                         [](const ::testing::TestParamInfo<DrainCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DrainEdges, WithoutAStreamThereIsNothingToWaitFor) {
    register_sims({{"Edge Sim", "outputs=2;mode=fast"}});
    ZorvalinSettings settings{};
    settings.keep_device_open = 1;
    ZorvalinClient* client = start_with(settings);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(zorvalin_drain(client, 1000), 0);
    ASSERT_GE(zorvalin_open_stream(client, rate, 16, 2), 0);
    EXPECT_EQ(zorvalin_drain(client, 5000), 0);  // nothing written: drained at once
    // A paused stream does not drain: the time-out says so, and a later call goes on.
    const std::vector<int16_t> second = test_second();
    write_all(client, std::vector<int16_t>(second.begin(), second.begin() + 2000));
    EXPECT_EQ(zorvalin_pause(client, 1), 0);
    EXPECT_EQ(zorvalin_drain(client, 100), 1);
    EXPECT_EQ(zorvalin_pause(client, 0), 1);
    EXPECT_EQ(zorvalin_drain(client, 10000), 0);
    EXPECT_EQ(zorvalin_drain(nullptr, 0), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_quit(client, 5000), 0);
}

// Silent frames between the first and the last frame that is not: what underruns insert
// into a signal that is never silent itself.
int64_t silence_inside(const std::vector<double>& samples, int32_t channels) {
    const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
    const auto silent = [&](int64_t f) {
        for (int32_t c = 0; c < channels; ++c) {
            if (samples[static_cast<size_t>(f * channels + c)] != 0) return false;
        }
        return true;
    };
    int64_t first = 0;
    while (first < frames && silent(first)) ++first;
    int64_t last = frames - 1;
    while (last > first && silent(last)) --last;
    int64_t inside = 0;
    for (int64_t f = first; f <= last; ++f) inside += silent(f) ? 1 : 0;
    return inside;
}

TEST(Underruns, AClientThatStopsWritingIsCountedFrameForFrame) {
    const std::string render = test_file("underrun.wav");
    register_sims({{"Underrun Sim", "outputs=2;buffer=256;mode=realtime;rates=44100;record=" + render}});
    ZorvalinSettings settings{};  // depth 0: a ring of 1024 frames, 23 ms
    ZorvalinClient* client = start_with(settings);
    ASSERT_NE(client, nullptr);
    ASSERT_GE(zorvalin_open_stream(client, rate, 16, 2), 0);
    EXPECT_EQ(zorvalin_underrun_frames(client), 0);
    const std::vector<int16_t> second = test_second();
    const auto part = [&](size_t from, size_t to) {
        return std::vector<int16_t>(second.begin() + 2 * from, second.begin() + 2 * to);
    };
    write_all(client, part(0, 20000));
    sleep_ms(150);  // the rings run dry: the device plays silence
    write_all(client, part(20000, 30000));
    // A pause is no underrun.
    EXPECT_EQ(zorvalin_pause(client, 1), 0);
    sleep_ms(100);
    EXPECT_EQ(zorvalin_pause(client, 0), 1);
    write_all(client, part(30000, 44100));
    ASSERT_EQ(zorvalin_drain(client, 10000), 0);
    sleep_ms(50);  // silence after the written end is no underrun either
    const int64_t counted = zorvalin_underrun_frames(client);
    EXPECT_EQ(zorvalin_end_stream(client, 0), 0);
    EXPECT_EQ(zorvalin_underrun_frames(client), counted) << "kept after the end";
    EXPECT_EQ(zorvalin_quit(client, 5000), 0);

    const WavContents recorded = read_wav(render);
    ASSERT_TRUE(recorded.ok) << render;
    const int64_t inserted = silence_inside(recorded.samples, 2);
    EXPECT_GT(inserted, 4000) << "the stall should have shown in the render";
    EXPECT_EQ(counted, inserted);
}

TEST(Underruns, AStreamPacedAtDepthFourHasNone) {
    register_sims({{"Underrun Sim", "outputs=2;buffer=512;mode=realtime;rates=44100"}});
    ZorvalinSettings settings{};
    settings.buffer_depth = 4;
    ZorvalinClient* client = start_with(settings);
    ASSERT_NE(client, nullptr);
    ASSERT_GE(zorvalin_open_stream(client, rate, 16, 2), 0);
    write_all(client, test_second());
    ASSERT_EQ(zorvalin_drain(client, 10000), 0);
    EXPECT_EQ(zorvalin_underrun_frames(client), 0);
    EXPECT_EQ(zorvalin_underrun_frames(nullptr), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_quit(client, 5000), 0);
}

struct RefusalCase {
    const char* name;
    const char* sim;
    int32_t driver_index;
    int32_t first_channel;
    int32_t mono_to_stereo;
    int32_t resample_rate;  // 0: no resampling
    int32_t bits;
    int32_t channels;
    ZorvalinOpenFailure expected;  // its driver_message is compared as a prefix
    const char* text;              // within zorvalin_open_failure_text
};

class OpenRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OpenRefusal, TheServerSaysWhyAfterOneAttempt) {
    const RefusalCase& c = GetParam();
    const std::string log = test_file(std::string("refusal-") + c.name + ".log");
    register_sims({{"Refusing Sim", std::string(c.sim) + ";mode=fast;log=" + log}});
    ZorvalinSettings settings{};
    settings.driver_index = c.driver_index;
    settings.first_channel = c.first_channel;
    settings.mono_to_stereo = c.mono_to_stereo;
    settings.resample_enabled = c.resample_rate != 0 ? 1 : 0;
    settings.resample_rate = c.resample_rate;
    ZorvalinClient* client = start_with(settings);
    ASSERT_NE(client, nullptr);
    ZorvalinOpenFailure failure{};
    EXPECT_EQ(zorvalin_open_failure(client, &failure), 0);
    EXPECT_EQ(failure.reason, ZORVALIN_OPEN_OK) << "before any open";

    ASSERT_EQ(zorvalin_open_stream(client, rate, c.bits, c.channels), -1);
    ASSERT_EQ(zorvalin_open_failure(client, &failure), 0);
    EXPECT_EQ(failure.reason, c.expected.reason);
    EXPECT_EQ(failure.device_outputs, c.expected.device_outputs);
    EXPECT_EQ(failure.rate, c.expected.rate);
    EXPECT_EQ(failure.channels, c.expected.channels);
    EXPECT_EQ(failure.first_channel, c.expected.first_channel);
    EXPECT_STREQ(failure.driver_message, c.expected.driver_message);
    char text[256];
    zorvalin_open_failure_text(&failure, text, sizeof text);
    EXPECT_NE(std::string(text).find(c.text), std::string::npos) << text;
    EXPECT_EQ(zorvalin_quit(client, 5000), 0);

    // One refused open made one driver object, no probing.
    const std::string lines = read_text(log);
    size_t created = 0;
    for (size_t at = lines.find("created"); at != std::string::npos; at = lines.find("created", at + 1)) ++created;
    EXPECT_EQ(created, c.driver_index == 0 ? 1u : 0u) << lines;
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, OpenRefusal,
    ::testing::Values(
        RefusalCase{"rate", "outputs=2;rates=48000", 0, 0, 0, 0, 16, 2,
                    {ZORVALIN_OPEN_RATE_REFUSED, 2, 44100, 2, 0, ""}, "does not take 44100 Hz"},
        RefusalCase{"resample_rate", "outputs=2;rates=44100,48000", 0, 0, 0, 50000, 16, 2,
                    {ZORVALIN_OPEN_RATE_REFUSED, 2, 50000, 2, 0, ""}, "does not take 50000 Hz"},
        RefusalCase{"six_on_two", "outputs=2;rates=44100", 0, 0, 0, 0, 16, 6,
                    {ZORVALIN_OPEN_TOO_MANY_CHANNELS, 2, 0, 6, 0, ""}, "needs 6 outputs, but the device has 2"},
        RefusalCase{"stereo_from_the_second", "outputs=2;rates=44100", 0, 1, 0, 0, 16, 2,
                    {ZORVALIN_OPEN_TOO_MANY_CHANNELS, 2, 44100, 2, 1, ""}, "1 of them from first channel 1"},
        RefusalCase{"first_channel_past", "outputs=2;rates=44100", 0, 3, 0, 0, 16, 2,
                    {ZORVALIN_OPEN_FIRST_CHANNEL_PAST_OUTPUTS, 2, 44100, 2, 3, ""}, "first channel 3 is past"},
        RefusalCase{"mono_expanded_on_one", "outputs=1;rates=44100", 0, 0, 1, 0, 16, 1,
                    {ZORVALIN_OPEN_TOO_MANY_CHANNELS, 1, 44100, 2, 0, ""}, "needs 2 outputs"},
        RefusalCase{"driver_not_started", "outputs=2;init=fail;init_error=No device here", 0, 0, 0, 0,
                    16, 2, {ZORVALIN_OPEN_DRIVER_NOT_STARTED, 0, 0, 2, 0, "No device here"},
                    "the driver did not start: No device here"},
        RefusalCase{"no_such_driver", "outputs=2", 3, 0, 0, 0, 16, 2,
                    {ZORVALIN_OPEN_NO_DRIVER, 0, 0, 2, 0, ""}, "no installed driver"},
        RefusalCase{"twelve_bits", "outputs=2;rates=44100", 0, 0, 0, 0, 12, 2,
                    {ZORVALIN_OPEN_BAD_FORMAT, 2, 0, 2, 0, ""}, "format is not one"},
        RefusalCase{"sample_type", "outputs=2;rates=44100;types=25", 0, 0, 0, 0, 16, 2,
                    {ZORVALIN_OPEN_SAMPLE_TYPE_UNSUPPORTED, 2, 44100, 2, 0, ""}, "sample type"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(OpenRefusalAfterSuccess, ASuccessfulOpenClearsTheReason) {
    register_sims({{"Refusing Sim", "outputs=2;rates=44100;mode=fast"}});
    ZorvalinSettings settings{};
    ZorvalinClient* client = start_with(settings);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(zorvalin_open_stream(client, 48000, 16, 2), -1);
    ASSERT_GE(zorvalin_open_stream(client, 44100, 16, 2), 0);
    ZorvalinOpenFailure failure{};
    ASSERT_EQ(zorvalin_open_failure(client, &failure), 0);
    EXPECT_EQ(failure.reason, ZORVALIN_OPEN_OK);
    EXPECT_EQ(zorvalin_open_failure(client, nullptr), ZORVALIN_BAD_ARGUMENT);
    EXPECT_EQ(zorvalin_open_failure(nullptr, &failure), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_quit(client, 5000), 0);
}

// A server older than the commands answers them without touching the block: the library says
// "not supported" and hands back no leftovers of the block.
TEST(OpenRefusalOlderServer, AnUnansweredCommandIsNotSupported) {
    const std::string instance = test_instance();
    const std::string suffix = instance.empty() ? "" : "." + instance;
    PlatformEvent* request = event_create_or_open(("zorvalin Server_RealTime_Msg" + suffix).c_str());
    PlatformEvent* reply = event_create_or_open(("zorvalin Server_RealTime_RetMsg" + suffix).c_str());
    ASSERT_NE(request, nullptr);
    ASSERT_NE(reply, nullptr);
    ZorvalinClient* client = zorvalin_connect(nullptr);
    ASSERT_NE(client, nullptr);
    std::thread old_server([&] {
        for (int answered = 0; answered < 2; ++answered) {
            if (event_wait(request, 10000) == WaitResult::first) event_set(reply);
        }
    });
    ZorvalinOpenFailure failure;
    std::memset(&failure, 0x5A, sizeof failure);
    EXPECT_EQ(zorvalin_open_failure(client, &failure), ZORVALIN_NOT_SUPPORTED);
    EXPECT_EQ(zorvalin_underrun_frames(client), ZORVALIN_NOT_SUPPORTED);
    old_server.join();
    EXPECT_EQ(failure.reason, ZORVALIN_OPEN_OK);
    EXPECT_EQ(failure.rate, 0);
    EXPECT_STREQ(failure.driver_message, "");
    zorvalin_abandon(client);
    event_close(request);
    event_close(reply);
}

}  // namespace
