// Streams at other rates played through the resampler at the fixed device rate, end to end
// through the real server and the sim driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "server_process.h"
#include "wav_reader.h"
#include "zorvalin/client.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double amplitude = 0.5;
constexpr double tone_hz = 1000.0;
constexpr double phase = 0.3;  // no sample falls on zero

// Stereo 32-bit float: a 1 kHz sine in both channels, frames first .. first + frames - 1.
std::vector<uint8_t> sine_pcm(int32_t rate, int64_t first, int64_t frames) {
    std::vector<uint8_t> pcm(static_cast<size_t>(frames) * 8);
    for (int64_t f = 0; f < frames; ++f) {
        const float x = static_cast<float>(amplitude * std::sin(2 * pi * tone_hz * (first + f) / rate + phase));
        std::memcpy(&pcm[static_cast<size_t>(f) * 8], &x, 4);
        std::memcpy(&pcm[static_cast<size_t>(f) * 8 + 4], &x, 4);
    }
    return pcm;
}

int count_lines_starting(const std::string& path, const std::string& prefix) {
    std::ifstream in(path);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

class Resampling : public ::testing::Test {
protected:
    void SetUp() override {
        recording = test_file("resampling-recording.wav");
        log_path = test_file("resampling-calls.log");
        std::remove(recording.c_str());
        std::remove(log_path.c_str());
        register_only({{"sim", "Sim",
                        "outputs=2;types=20;buffer=256;rates=48000;mode=realtime;record=" + recording +
                            ";log=" + log_path}});
        client = start_server();
        ASSERT_NE(client, nullptr);
        ASSERT_NO_FATAL_FAILURE(store_resampling_to_48000(3));
    }
    void store_resampling_to_48000(int32_t buffer_depth) {
        ZorvalinSettings settings{};
        settings.buffer_depth = buffer_depth;
        settings.resample_enabled = 1;
        settings.resample_rate = 48000;
        settings.resample_quality = 0;
        ASSERT_EQ(zorvalin_store_settings(client, &settings), 0);
    }
    void TearDown() override {
        if (client != nullptr) {
            EXPECT_EQ(zorvalin_quit(client, 15000), 0);
        }
    }
    void play(const std::vector<uint8_t>& pcm, bool drain) { play_paced(client, pcm, 8192, drain); }
    ZorvalinClient* client = nullptr;
    std::string recording;
    std::string log_path;
};

// The recorded sine at 48 kHz, with leading and trailing silence cut off.
std::vector<double> recorded_channel(const std::string& path) {
    const WavContents wav = read_wav(path);
    EXPECT_TRUE(wav.ok);
    EXPECT_EQ(wav.rate, 48000);
    std::vector<double> left;
    for (size_t i = 0; i + 1 < wav.samples.size(); i += 2) left.push_back(wav.samples[i]);
    size_t begin = 0, end = left.size();
    while (begin < end && left[begin] == 0.0) ++begin;
    while (end > begin && left[end - 1] == 0.0) --end;
    return std::vector<double>(left.begin() + begin, left.begin() + end);
}

TEST_F(Resampling, A44100StreamPlaysAt48000AsTheSameSine) {
    // The sine must come out whole: a deeper ring than depth 3, which once ran dry under Wine
    // with two busy loops beside the suites and put silence into the recording.
    ASSERT_NO_FATAL_FAILURE(store_resampling_to_48000(12));
    const int32_t latency = zorvalin_open_stream(client, 44100, -32, 2);
    ASSERT_GT(latency, 2000) << "resampling adds 2000 ms to the latency";
    EXPECT_EQ(count_lines_starting(log_path, "setSampleRate 48000"), 1);
    play(sine_pcm(44100, 0, 44100), true);
    EXPECT_EQ(zorvalin_written_time_ms(client), 1000);
    zorvalin_end_stream(client, 0);

    const std::vector<double> got = recorded_channel(recording);
    // One second in, one second out: nothing lost at the end after the drain (the last
    // block is padded, so a little of the filter's tail may follow).
    ASSERT_GE(got.size(), 48000u - 2);
    EXPECT_LE(got.size(), 48000u + 1024);
    // Away from the edges the output is a clean 1 kHz sine at 48 kHz of the same amplitude,
    // in time with the input to within the fraction of a frame that a whole-frame delay
    // compensation leaves.
    const size_t first = 1000, last = 47000;
    double s = 0, c = 0;
    for (size_t n = first; n < last; ++n) {
        const double t = 2 * pi * tone_hz * double(n) / 48000;
        s += got[n] * std::sin(t);
        c += got[n] * std::cos(t);
    }
    const double a = 2 * s / double(last - first), b = 2 * c / double(last - first);
    EXPECT_NEAR(std::hypot(a, b), amplitude, 1e-3);
    const double shift_frames = (std::atan2(b, a) - phase) / (2 * pi * tone_hz / 48000);
    EXPECT_LT(std::fabs(shift_frames), 1.0);
    double worst = 0;
    for (size_t n = first; n < last; ++n) {
        const double t = 2 * pi * tone_hz * double(n) / 48000;
        worst = std::max(worst, std::fabs(got[n] - (a * std::sin(t) + b * std::cos(t))));
    }
    EXPECT_LT(worst, 3e-4);
}

TEST_F(Resampling, StreamsAtTheDeviceRateGoStraightThrough) {
    ASSERT_GT(zorvalin_open_stream(client, 44100, -32, 2), 2000);
    play(sine_pcm(44100, 0, 4410), false);
    // 48 kHz: the resampler is flushed and destroyed, the device keeps its rate.
    EXPECT_GT(zorvalin_open_stream(client, 48000, -32, 2), 2000);
    EXPECT_EQ(count_lines_starting(log_path, "setSampleRate"), 1);
    play(sine_pcm(48000, 0, 4800), false);
    EXPECT_EQ(zorvalin_written_time_ms(client), 100);
    // 44.1 kHz again: a new resampler, still no rate change.
    EXPECT_GT(zorvalin_open_stream(client, 44100, 16, 2), 2000);
    EXPECT_EQ(count_lines_starting(log_path, "setSampleRate"), 1);
    std::vector<uint8_t> quiet(4410 * 4, 0x10);
    play(quiet, true);
    EXPECT_EQ(zorvalin_written_time_ms(client), 100);
}

TEST_F(Resampling, SeekAndPositionsWithAResampler) {
    ASSERT_GT(zorvalin_open_stream(client, 44100, -32, 2), 2000);
    play(sine_pcm(44100, 0, 22050), false);
    EXPECT_EQ(zorvalin_written_time_ms(client), 500);
    zorvalin_seek(client, 3000);
    EXPECT_EQ(zorvalin_written_time_ms(client), 3000);
    EXPECT_EQ(zorvalin_play_position_ms(client), 3000);
    play(sine_pcm(44100, 3 * 44100, 22050), true);
    EXPECT_EQ(zorvalin_written_time_ms(client), 3500);
    const int32_t position = zorvalin_play_position_ms(client);
    EXPECT_GE(position, 3450);
    EXPECT_LE(position, 3520);
}

TEST_F(Resampling, AnUnsupportedRatioPlaysAtTheStreamRateIfTheDriverTakesIt) {
    // 44100 -> 48000 is supported; 44100 -> 12345 is not: the stream keeps its own rate,
    // which this driver refuses, so the open fails cleanly.
    ZorvalinSettings settings{};
    settings.buffer_depth = 3;
    settings.resample_enabled = 1;
    settings.resample_rate = 12345;
    ASSERT_EQ(zorvalin_store_settings(client, &settings), 0);
    EXPECT_EQ(zorvalin_open_stream(client, 44100, 16, 2), -1);
    // The driver takes 48000: an unsupported pair at that rate plays unconverted.
    EXPECT_GT(zorvalin_open_stream(client, 48000, 16, 2), 2000);
}

// Values with no meaning get a clear answer instead of being taken as something else.
TEST_F(Resampling, BadValuesAreRefusedOrTakenAsTheNearestMeaningfulOne) {
    struct Row {
        const char* what;
        int32_t quality;
        int32_t seek_ms;       // sought after a good open, when the quality is good
        int32_t open_reason;   // the open's failure reason; ZORVALIN_OPEN_OK when it opens
        int32_t position_ms;   // the written time after the seek
    };
    const Row rows[] = {
        {"quality -1", -1, 0, ZORVALIN_OPEN_BAD_SETTINGS, 0},
        {"quality 4", 4, 0, ZORVALIN_OPEN_BAD_SETTINGS, 0},
        {"quality 7", 7, 0, ZORVALIN_OPEN_BAD_SETTINGS, 0},
        {"quality 100", 100, 0, ZORVALIN_OPEN_BAD_SETTINGS, 0},
        {"seek to -1000 ms: the start", 0, -1000, ZORVALIN_OPEN_OK, 0},
        {"seek to -1 ms: the start", 3, -1, ZORVALIN_OPEN_OK, 0},
        {"seek to 2000 ms", 1, 2000, ZORVALIN_OPEN_OK, 2000},
    };
    for (const Row& row : rows) {
        ZorvalinSettings settings{};
        settings.buffer_depth = 3;
        settings.resample_enabled = 1;
        settings.resample_rate = 48000;
        settings.resample_quality = row.quality;
        ASSERT_EQ(zorvalin_store_settings(client, &settings), 0);
        const int32_t latency = zorvalin_open_stream(client, 44100, 16, 2);
        ZorvalinOpenFailure failure{};
        ASSERT_EQ(zorvalin_open_failure(client, &failure), 0);
        EXPECT_EQ(failure.reason, row.open_reason) << row.what;
        if (row.open_reason != ZORVALIN_OPEN_OK) {
            EXPECT_EQ(latency, -1) << row.what;
            continue;
        }
        ASSERT_GT(latency, 2000) << row.what;
        EXPECT_EQ(zorvalin_seek(client, row.seek_ms), 0) << row.what;
        EXPECT_EQ(zorvalin_written_time_ms(client), row.position_ms) << row.what;
        EXPECT_EQ(zorvalin_play_position_ms(client), row.position_ms) << row.what;
        EXPECT_EQ(zorvalin_end_stream(client, 0), 0);
    }
}

// Float samples with no level (NaN) play as silence and an infinity as full scale, on the
// device's float outputs as on integer ones, straight through or through the resampler,
// where either would otherwise spread over a whole block of the filter.
TEST_F(Resampling, SamplesWithNoLevelPlayAsSilenceOrFullScale) {
    constexpr int64_t frames = 9600;
    constexpr int64_t bad_frame = 4000;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* what;
        int32_t rate;      // 48000: straight through; else through the resampler
        int32_t bits;
        double bad;        // both channels of bad_frame
        double stored;     // what the device gets there, straight through
    };
    const Row rows[] = {
        {"NaN, 32-bit float, straight through", 48000, -32, nan, 0.0},
        {"NaN, 64-bit float, straight through", 48000, -64, -nan, 0.0},
        {"infinity, 64-bit float, straight through", 48000, -64, -inf, -1.0},
        {"NaN, 32-bit float, resampled", 44100, -32, nan, 0.0},
        {"NaN, 64-bit float, resampled", 44100, -64, nan, 0.0},
        {"infinity, 32-bit float, resampled", 44100, -32, inf, 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const int32_t sample_bytes = -row.bits / 8;
        std::vector<uint8_t> pcm(static_cast<size_t>(frames * 2 * sample_bytes));
        for (int64_t f = 0; f < frames; ++f) {
            const double x = f == bad_frame ? row.bad : amplitude * std::sin(2 * pi * tone_hz * f / row.rate + phase);
            for (int64_t at = f * 2 * sample_bytes; at < (f + 1) * 2 * sample_bytes; at += sample_bytes) {
                const float narrow = static_cast<float>(x);
                std::memcpy(&pcm[static_cast<size_t>(at)], sample_bytes == 4 ? static_cast<const void*>(&narrow) : &x,
                            static_cast<size_t>(sample_bytes));
            }
        }
        ASSERT_GT(zorvalin_open_stream(client, row.rate, row.bits, 2), 0);
        play(pcm, true);
        EXPECT_EQ(zorvalin_end_stream(client, 0), 0);

        const std::vector<double> got = recorded_channel(recording);
        ASSERT_GE(got.size(), 9000u);
        size_t longest_silence = 0;
        for (size_t n = 0, run = 0; n < got.size(); ++n) {
            ASSERT_TRUE(std::isfinite(got[n])) << "sample " << n;
            ASSERT_LE(std::fabs(got[n]), 1.0) << "sample " << n;
            run = got[n] == 0.0 ? run + 1 : 0;
            longest_silence = std::max(longest_silence, run);
        }
        if (row.rate == 48000) {
            EXPECT_EQ(got[bad_frame], row.stored);
            const double next = amplitude * std::sin(2 * pi * tone_hz * (bad_frame + 1) / 48000 + phase);
            EXPECT_EQ(got[bad_frame + 1], row.bits == -32 ? static_cast<float>(next) : next);
        }
        // One sample of the tone replaced, not a block of it lost.
        EXPECT_LE(longest_silence, 1u);
    }
}

}  // namespace
