// Streams played through the real server and the ALSA driver into a capture device of
// alsa-lib's plugins (alsa_test_devices.h), checked against what the client wrote: every
// frame arrives, converted exactly to the device's format, at the device's rate. Silence
// the host plays while the stream runs dry is counted apart and never taken for a match:
// the test signal has no silent frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alsa_test_devices.h"
#include "asio/asio.h"
#include "pcm_pattern.h"
#include "platform/driver_registry.h"
#include "server_process.h"
#include "zorvalin/client.h"

namespace {

struct DeviceFormat {
    const char* name;
    int32_t bytes;
    ASIOSampleType type;
};

constexpr DeviceFormat device_formats[] = {
    {"S16_LE", 2, ASIOSTInt16LSB},       {"S16_BE", 2, ASIOSTInt16MSB},
    {"S24_3LE", 3, ASIOSTInt24LSB},      {"S24_3BE", 3, ASIOSTInt24MSB},
    {"S24_LE", 4, ASIOSTInt32LSB24},     {"S24_BE", 4, ASIOSTInt32MSB24},
    {"S32_LE", 4, ASIOSTInt32LSB},       {"S32_BE", 4, ASIOSTInt32MSB},
    {"FLOAT_LE", 4, ASIOSTFloat32LSB},   {"FLOAT_BE", 4, ASIOSTFloat32MSB},
    {"FLOAT64_LE", 8, ASIOSTFloat64LSB}, {"FLOAT64_BE", 8, ASIOSTFloat64MSB},
};

const DeviceFormat& device_format(const std::string& name) {
    for (const DeviceFormat& f : device_formats)
        if (name == f.name) return f;
    return device_formats[0];
}

// One sample of the capture as the value it carries (integers as they are).
double decode(const DeviceFormat& format, const uint8_t* sample) {
    uint8_t le[8] = {};
    const bool big_endian = std::string(format.name).ends_with("BE");
    for (int32_t k = 0; k < format.bytes; ++k)
        le[k] = sample[big_endian ? format.bytes - 1 - k : k];
    switch (format.type) {
    case ASIOSTInt16LSB:
    case ASIOSTInt16MSB: return static_cast<int16_t>(le[0] | le[1] << 8);
    case ASIOSTInt24LSB:
    case ASIOSTInt24MSB:
    case ASIOSTInt32LSB24:
    case ASIOSTInt32MSB24:  // the low three bytes carry the value
        return static_cast<int32_t>(static_cast<uint32_t>(le[0]) << 8 |
                                    static_cast<uint32_t>(le[1]) << 16 |
                                    static_cast<uint32_t>(le[2]) << 24) >>
               8;
    case ASIOSTInt32LSB:
    case ASIOSTInt32MSB: {
        int32_t value;
        std::memcpy(&value, le, 4);
        return value;
    }
    case ASIOSTFloat32LSB:
    case ASIOSTFloat32MSB: {
        float value;
        std::memcpy(&value, le, 4);
        return value;
    }
    default: {
        double value;
        std::memcpy(&value, le, 8);
        return value;
    }
    }
}

// The capture's frames that are not silent, and where the silent runs between them are.
struct Capture {
    std::vector<std::vector<double>> frames;
    int64_t silent_frames = 0;
    std::vector<int64_t> silence_before;  // per frame kept: silent frames just before it
};

Capture read_frames(const std::string& pcm, const DeviceFormat& format, int32_t channels) {
    const std::vector<uint8_t> bytes = read_capture(pcm);
    Capture capture;
    const size_t frame_bytes = static_cast<size_t>(format.bytes * channels);
    int64_t run = 0;
    for (size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
        std::vector<double> frame;
        bool silent = true;
        for (int32_t c = 0; c < channels; ++c) {
            frame.push_back(
                decode(format, bytes.data() + at + static_cast<size_t>(c * format.bytes)));
            silent = silent && frame.back() == 0.0;
        }
        if (silent) {
            capture.silent_frames += 1;
            run += 1;
            continue;
        }
        capture.frames.push_back(frame);
        capture.silence_before.push_back(run);
        run = 0;
    }
    return capture;
}

class AlsaPlayback : public ::testing::Test {
protected:
    // A server whose one driver plays the test device pcm_name (of pcms) with settings.
    void start(const std::vector<TestPcm>& pcms, const std::string& pcm_name,
               const std::string& settings) {
        use_test_pcms("server", pcms);
        use_own_driver_folder();
        for (const InstalledDriver& d : installed_drivers_list())
            installed_driver_unregister(d.key);
        ASSERT_TRUE(installed_driver_register("alsa", "ALSA test", "",
                                              program_path(ZORVALIN_ALSA_NAME),
                                              "device=" + pcm_name + ";" + settings));
        client = start_server();
        ASSERT_NE(client, nullptr);
        ZorvalinSettings chosen{};
        chosen.buffer_depth = 3;
        ASSERT_EQ(zorvalin_store_settings(client, &chosen), 0);
    }
    void TearDown() override {
        if (client != nullptr) {
            EXPECT_EQ(zorvalin_quit(client, 15000), 0);
        }
    }
    void expect_pattern(const Capture& got, Feed feed, ASIOSampleType type, int64_t frames) {
        ASSERT_EQ(got.frames.size(), static_cast<size_t>(frames)) << "frames lost or invented";
        for (int64_t f = 0; f < frames; ++f)
            for (int32_t c = 0; c < 2; ++c)
                ASSERT_EQ(got.frames[f][c], expected_device_value(feed, type, f, c))
                    << "frame " << f << " channel " << c;
    }

    ZorvalinClient* client = nullptr;
};

struct FormatCase {
    const char* format;
    uint32_t rate;
    Feed feed;  // a client format the device's format holds exactly
};

class EveryDeviceFormat : public AlsaPlayback, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EveryDeviceFormat, TheDeviceGetsTheStreamExactly) {
    const FormatCase c = GetParam();
    const DeviceFormat& format = device_format(c.format);
    const std::string pcm = std::string("dac_") + c.format;
    start({{pcm, PcmKind::capture, c.format, c.rate, 2}}, pcm, "period=512");
    ASSERT_GT(zorvalin_open_stream(client, static_cast<int32_t>(c.rate), feed_bits_word(c.feed), 2),
              0);
    const int64_t frames = 6000;
    play_paced(client, pattern_pcm(c.feed, 2, 0, frames), 4096, true);
    ASSERT_EQ(zorvalin_end_stream(client, 0), 0);  // closes the device: the capture is whole
    expect_pattern(read_frames(pcm, format, 2), c.feed, format.type, frames);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EveryDeviceFormat,
    ::testing::Values(
        FormatCase{"S16_LE", 44100, Feed::s16}, FormatCase{"S16_BE", 48000, Feed::s16},
        FormatCase{"S24_3LE", 96000, Feed::s24}, FormatCase{"S24_3BE", 44100, Feed::s24},
        FormatCase{"S24_LE", 48000, Feed::s24}, FormatCase{"S24_BE", 88200, Feed::s24},
        FormatCase{"S32_LE", 192000, Feed::s32}, FormatCase{"S32_BE", 44100, Feed::s32},
        FormatCase{"FLOAT_LE", 48000, Feed::f32}, FormatCase{"FLOAT_BE", 96000, Feed::f32},
        FormatCase{"FLOAT64_LE", 44100, Feed::f32}, FormatCase{"FLOAT64_BE", 176400, Feed::f32}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
        return std::string(info.param.format);
    });

// The client stops writing until everything has played (the drain starts the device):
// the host plays silence, the device goes on, and the rest of the stream follows intact.
TEST_F(AlsaPlayback, AStreamThatRunsDryGoesOnAfterTheSilence) {
    const DeviceFormat& format = device_format("S16_LE");
    start({{"dry", PcmKind::capture, "S16_LE", 44100, 2}}, "dry", "period=512");
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    const int64_t first = 4000, second = 3000;
    play_paced(client, pattern_pcm(Feed::s16, 2, 0, first), 4096, true);
    play_paced(client, pattern_pcm(Feed::s16, 2, first, second), 4096, true);
    ASSERT_EQ(zorvalin_end_stream(client, 0), 0);
    const Capture capture = read_frames("dry", format, 2);
    expect_pattern(capture, Feed::s16, format.type, first + second);
    ASSERT_EQ(capture.silence_before.size(), static_cast<size_t>(first + second));
    EXPECT_GT(capture.silence_before[first], 0) << "no silence where the stream ran dry";
}

// A device that does not exist: the open fails at once with the driver's own message.
TEST_F(AlsaPlayback, AMissingDeviceFailsTheOpenWithTheDriversMessage) {
    start({{"present", PcmKind::capture, "", 0, 0}}, "unplugged", "");
    EXPECT_EQ(zorvalin_open_stream(client, 48000, 16, 2), -1);
    ZorvalinOpenFailure failure{};
    ASSERT_EQ(zorvalin_open_failure(client, &failure), 0);
    EXPECT_EQ(failure.reason, ZORVALIN_OPEN_DRIVER_NOT_STARTED);
    EXPECT_STREQ(failure.driver_message, "The ALSA device \"unplugged\" does not exist");
}

}  // namespace
