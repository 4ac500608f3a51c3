// zorvalin-play end to end, run in-process against the real server and the sim driver:
// what the sim recorded is what the files held, files of one format back to back with
// nothing between them; and every failure ends with a clear message and a non-zero exit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "asio/asio.h"
#include "file_contents.h"
#include "own_instance.h"
#include "pcm_pattern.h"
#include "platform/platform.h"
#include "player.h"
#include "player_run.h"
#include "server_process.h"
#include "standard_input_feed.h"
#include "wav_reader.h"
#include "wav_writer.h"

namespace {

// The --buffer-depth of plays longer than the default ring (116 ms of the sim's 256-frame
// buffers) whose recordings must hold every frame exactly: 300 ms ride out a loaded machine,
// where the default ring once ran dry under ThreadSanitizer and put a buffer of silence into
// a recording.
constexpr const char* whole_recording_depth = "12";

// The sim's outputs are 64-bit float, which holds every feed format's values exactly.
std::string sim_settings(const std::string& recording, const std::string& extra = "") {
    return "outputs=2;buffer=256;latency_out=256;rates=44100,48000;mode=realtime;types=20;record=" +
           recording + (extra.empty() ? "" : ";" + extra);
}

// A WAV file holding frames first .. first + frames - 1 of the pattern.
std::string write_pattern_file(const std::string& name, Feed feed, int32_t rate, int64_t first,
                               int64_t frames) {
    WavSpec spec;
    spec.tag = feed == Feed::f32 || feed == Feed::f64 ? 3 : 1;
    spec.bits = static_cast<uint16_t>(feed_sample_bytes(feed) * 8);
    spec.rate = static_cast<uint32_t>(rate);
    const std::string path = test_file(name);
    EXPECT_TRUE(write_bytes(path, wav_bytes(spec, pattern_pcm(feed, 2, first, frames))));
    return path;
}

// The recording without the silence before the first and after the last sound.
std::vector<double> sounding_part(const std::string& path) {
    const WavContents wav = read_wav(path);
    EXPECT_TRUE(wav.ok) << path;
    EXPECT_EQ(wav.channels, 2);
    size_t first = 0;
    size_t end = wav.samples.size() / 2;
    auto silent = [&](size_t frame) { return wav.samples[2 * frame] == 0 && wav.samples[2 * frame + 1] == 0; };
    while (first < end && silent(first)) ++first;
    while (end > first && silent(end - 1)) --end;
    return std::vector<double>(wav.samples.begin() + 2 * first, wav.samples.begin() + 2 * end);
}

// What the device receives for a pattern sample: integers divided by their full scale,
// floats as they are.
double device_value(Feed feed, int64_t frame, int32_t channel) {
    // The float device case of the pattern helper gives the pattern's value / 32768.
    const double v = expected_device_value(feed, ASIOSTFloat64LSB, frame, channel) * 32768.0;
    switch (feed) {
        case Feed::u8: return v / 127.0;
        case Feed::s16: return v / 32767.0;
        case Feed::s24: return v / 8388607.0;
        case Feed::s32: return v / 2147483647.0;
        default: return v / 32768.0;
    }
}

struct Segment {
    Feed feed;
    int64_t first;
    int64_t frames;
};

// Checks that got is exactly the segments, one after the other.
void expect_segments(const std::vector<double>& got, const std::vector<Segment>& segments) {
    size_t expected_samples = 0;
    for (const Segment& s : segments) expected_samples += static_cast<size_t>(2 * s.frames);
    ASSERT_EQ(got.size(), expected_samples) << "frames lost, invented, or silence between files";
    size_t at = 0;
    for (const Segment& s : segments) {
        for (int64_t f = s.first; f < s.first + s.frames; ++f) {
            for (int32_t c = 0; c < 2; ++c, ++at) {
                ASSERT_EQ(got[at], device_value(s.feed, f, c))
                    << "frame " << f << " channel " << c;
            }
        }
    }
}

class PlayerRun : public ::testing::Test {
protected:
    void SetUp() override {
        recording = test_file("player-recording.wav");
        for (const std::string& path : {recording, second_recording()}) std::remove(path.c_str());
    }
    std::string second_recording() const { return test_file("player-recording-2.wav"); }

    int play(const std::vector<std::string>& arguments,
             const std::string& server = program_path(ZORVALIN_SERVER_NAME)) {
        const PlayerRunResult run = run_player_captured(arguments, server, "player");
        out = run.out;
        err = run.err;
        return run.exit_code;
    }

    std::string recording;
    std::string out;
    std::string err;
};

struct GaplessCase {
    const char* name;
    Feed first;
    Feed second;
};

class Gapless : public PlayerRun, public ::testing::WithParamInterface<GaplessCase> {};

TEST_P(Gapless, TwoFilesOfOneRateAndChannelCountPlayBackToBack) {
    const GaplessCase& c = GetParam();
    register_only({{"sim", "Zorvalin Sim", sim_settings(recording)}});
    const int64_t frames1 = 20000;
    const int64_t frames2 = 15011;
    const std::string a = write_pattern_file("gapless-a.wav", c.first, 44100, 0, frames1);
    const std::string b = write_pattern_file("gapless-b.wav", c.second, 44100, frames1, frames2);
    ASSERT_EQ(play({"--buffer-depth", whole_recording_depth, a, b}), 0) << err;
    EXPECT_NE(out.find("Playing [2/2] gapless-b.wav"), std::string::npos) << out;
    // One run of the device: the second file continued the first one's stream.
    EXPECT_FALSE(read_wav(second_recording()).ok) << "the device was re-opened between the files";
    expect_segments(sounding_part(recording), {{c.first, 0, frames1}, {c.second, frames1, frames2}});
}

INSTANTIATE_TEST_SUITE_P(Formats, Gapless,
                         ::testing::Values(GaplessCase{"s16_s16", Feed::s16, Feed::s16},
                                           GaplessCase{"s24_f32", Feed::s24, Feed::f32},
                                           GaplessCase{"u8_f64", Feed::u8, Feed::f64},
                                           GaplessCase{"s32_s16", Feed::s32, Feed::s16}),
                         [](const ::testing::TestParamInfo<GaplessCase>& info) { return std::string(info.param.name); });

TEST_F(PlayerRun, AFileShorterThanTheRingPlaysToItsEndWithTheDeviceKeptOpen) {
    // 1000 frames never fill a 13312-frame ring, so nothing but the player's drain starts
    // the device.
    register_only({{"sim", "Zorvalin Sim", sim_settings(recording)}});
    const std::string a = write_pattern_file("short.wav", Feed::s16, 44100, 0, 1000);
    ASSERT_EQ(play({"--buffer-depth", whole_recording_depth, a}), 0) << err;
    expect_segments(sounding_part(recording), {{Feed::s16, 0, 1000}});
}

TEST_F(PlayerRun, AnotherRateWaitsForTheFileBeforeItToEnd) {
    register_only({{"sim", "Zorvalin Sim", sim_settings(recording)}});
    const std::string a = write_pattern_file("rate-a.wav", Feed::s16, 44100, 0, 9000);
    const std::string b = write_pattern_file("rate-b.wav", Feed::s16, 48000, 9000, 7000);
    ASSERT_EQ(play({"--buffer-depth", whole_recording_depth, a, b}), 0) << err;
    // The sim records each rate to a file of its own.
    expect_segments(sounding_part(recording), {{Feed::s16, 0, 9000}});
    expect_segments(sounding_part(second_recording()), {{Feed::s16, 9000, 7000}});
}

TEST_F(PlayerRun, FilesOfTwoRatesFollowEachOtherWithoutAGapAtAFixedDeviceRate) {
    register_only({{"sim", "Zorvalin Sim", sim_settings(recording)}});
    const std::string a = write_pattern_file("fixed-a.wav", Feed::s16, 44100, 0, 44100);
    const std::string b = write_pattern_file("fixed-b.wav", Feed::s16, 48000, 0, 24000);
    // The change of file flushes one resampler and links the next while the device plays: a
    // ring of 277 ms rides out a loaded machine (a dry ring would put silence in between).
    ASSERT_EQ(play({"--resample", "48000", "--buffer-depth", whole_recording_depth, a, b}), 0) << err;
    EXPECT_FALSE(read_wav(second_recording()).ok) << "the device was re-opened between the files";
    // 44100 frames at 44.1 kHz are 48000 at the device's rate; the second file follows at
    // once, its samples as they are (no resampler at its own rate).
    const std::vector<double> got = sounding_part(recording);
    ASSERT_EQ(got.size(), 2u * (48000 + 24000)) << "silence between the files, or frames lost";
    for (int64_t f = 0; f < 24000; ++f) {
        for (int32_t c = 0; c < 2; ++c) {
            ASSERT_EQ(got[static_cast<size_t>(2 * (48000 + f) + c)], device_value(Feed::s16, f, c))
                << "frame " << f << " of the second file";
        }
    }
}

TEST_F(PlayerRun, WithoutKeepOpenEachFileIsDrainedBeforeTheDeviceCloses) {
    register_only({{"sim", "Zorvalin Sim", sim_settings(recording)}});
    const std::string a = write_pattern_file("closed-a.wav", Feed::s16, 44100, 0, 9000);
    const std::string b = write_pattern_file("closed-b.wav", Feed::s24, 44100, 9000, 1500);
    ASSERT_EQ(play({"--no-keep-open", a, b}), 0) << err;
    // Each file has a driver of its own, whose recording replaces the one before: the last
    // file's, which nothing but the drain started, is there whole.
    expect_segments(sounding_part(recording), {{Feed::s24, 9000, 1500}});
}

TEST_F(PlayerRun, ListsTheDriversByIndex) {
    register_only({{"a-sim", "Zorvalin Sim", sim_settings(recording)},
                   {"b-sim", "Second Sim", sim_settings(recording)}});
    ASSERT_EQ(play({"--list-drivers"}), 0) << err;
    EXPECT_EQ(out, "0: Zorvalin Sim\n1: Second Sim\n");
}

TEST_F(PlayerRun, PlaysThroughTheDriverItIsToldToUse) {
    const std::string other = test_file("player-other.wav");
    std::remove(other.c_str());
    register_only({{"a-sim", "Zorvalin Sim", sim_settings(recording)},
                   {"b-sim", "Second Sim", sim_settings(other)}});
    const std::string a = write_pattern_file("chosen.wav", Feed::s16, 44100, 0, 3000);
    ASSERT_EQ(play({"-q", "--driver", "second", a}), 0) << err;
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_FALSE(read_wav(recording).ok);
    expect_segments(sounding_part(other), {{Feed::s16, 0, 3000}});
}

struct FailureCase {
    const char* name;
    std::vector<SimRegistration> drivers;
    std::vector<std::string> arguments;  // "GOOD" stands for a playable file, "TEXT" for a text file
    bool server_missing;
    int exit_code;
    const char* message;
};

class Failures : public PlayerRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, EndWithAClearMessageAndANonZeroExit) {
    const FailureCase& c = GetParam();
    register_only(c.drivers);
    const std::string good = write_pattern_file("good.wav", Feed::s16, 44100, 0, 4410);
    const std::string text = test_file("text.wav");
    ASSERT_TRUE(write_bytes(text, std::vector<uint8_t>(100, 'x')));
    std::vector<std::string> arguments;
    for (const std::string& a : c.arguments) arguments.push_back(a == "GOOD" ? good : a == "TEXT" ? text : a);
    const std::string server = c.server_missing ? program_path("no-such-server.exe")
                                                : program_path(ZORVALIN_SERVER_NAME);
    EXPECT_EQ(play(arguments, server), c.exit_code);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.rfind("zorvalin-play: ", 0), 0u) << err;
}

const SimRegistration plain_sim = {"sim", "Zorvalin Sim", "outputs=2;buffer=256;rates=44100"};

TEST_F(PlayerRun, AnUnreadableFileInAListIsSkippedAndTheRestPlays) {
    register_only({{"sim", "Zorvalin Sim", sim_settings(recording)}});
    const std::string a = write_pattern_file("list-a.wav", Feed::s16, 44100, 0, 3000);
    const std::string b = write_pattern_file("list-b.wav", Feed::s16, 44100, 3000, 2000);
    const std::string missing = test_file("list-missing.wav");
    std::remove(missing.c_str());
    EXPECT_EQ(play({a, missing, b}), 1) << "a skipped file makes the exit code 1";
    EXPECT_NE(err.find("list-missing.wav: no such file; it is skipped"), std::string::npos) << err;
    expect_segments(sounding_part(recording), {{Feed::s16, 0, 3000}, {Feed::s16, 3000, 2000}});
}

TEST_F(PlayerRun, ATruncatedFilePlaysWhatItHoldsWithAWarning) {
    register_only({{"sim", "Zorvalin Sim", sim_settings(recording)}});
    WavSpec spec;
    std::vector<uint8_t> bytes = wav_bytes(spec, pattern_pcm(Feed::s16, 2, 0, 4000));
    bytes.resize(bytes.size() - 1000 * 4);  // the header still counts 4000 frames
    const std::string path = test_file("truncated.wav");
    ASSERT_TRUE(write_bytes(path, bytes));
    EXPECT_EQ(play({path}), 0) << err;
    EXPECT_NE(err.find("warning: truncated.wav"), std::string::npos) << err;
    expect_segments(sounding_part(recording), {{Feed::s16, 0, 3000}});
}

// A 16-bit file of channels whose every sample differs from its neighbours and from 0.
std::vector<int16_t> channel_samples(int32_t channels, int64_t frames) {
    std::vector<int16_t> samples;
    for (int64_t f = 0; f < frames; ++f) {
        for (int32_t c = 0; c < channels; ++c) {
            const int64_t value = (f * 7919 + c * 104729) % 60001 - 30000;
            samples.push_back(static_cast<int16_t>(value == 0 ? 1 : value));
        }
    }
    return samples;
}

std::string write_channels_file(const std::string& name, int32_t channels, int32_t rate, int64_t frames) {
    WavSpec spec;
    spec.channels = static_cast<uint16_t>(channels);
    spec.rate = static_cast<uint32_t>(rate);
    std::vector<uint8_t> data;
    for (int16_t sample : channel_samples(channels, frames)) {
        data.push_back(static_cast<uint8_t>(sample & 0xFF));
        data.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
    }
    const std::string path = test_file(name);
    EXPECT_TRUE(write_bytes(path, wav_bytes(spec, data)));
    return path;
}

struct ChannelCase {
    const char* name;
    const char* sim;  // the sim's settings before the recording
    int32_t file_channels;
    std::vector<std::string> arguments;  // before the file
    const char* message;
    bool rate_hint;  // "--resample RATE" offered
};

class RefusedOpens : public PlayerRun, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(RefusedOpens, SayWhetherTheChannelsOrTheRateOrTheDriverAreTheReason) {
    const ChannelCase& c = GetParam();
    const std::string log = test_file(std::string("refused-") + c.name + ".log");
    register_only({{"sim", "Zorvalin Sim", std::string(c.sim) + ";record=" + recording + ";log=" + log}});
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back(write_channels_file("channels.wav", c.file_channels, 44100, 4410));
    EXPECT_EQ(play(arguments), 1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("--resample RATE") != std::string::npos, c.rate_hint) << err;
    EXPECT_FALSE(read_wav(recording).ok) << "nothing should have played";
    // The server says why; the player does not probe the driver to find out.
    const std::string calls = read_text(log);
    size_t created = 0;
    for (size_t at = calls.find("created"); at != std::string::npos; at = calls.find("created", at + 1)) ++created;
    EXPECT_EQ(created, 1u) << calls;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOpens,
    ::testing::Values(
        ChannelCase{"six_channels_on_two_outputs", "outputs=2;buffer=256;rates=44100", 6, {},
                    "channels.wav has 6 channels, but the device \"Zorvalin Sim\" has 2 outputs, "
                    "2 of them from first channel 0 on; --downmix mixes the file down to them", false},
        ChannelCase{"stereo_from_the_second_of_two_outputs", "outputs=2;buffer=256;rates=44100", 2,
                    {"--first-channel", "1"},
                    "channels.wav has 2 channels, but the device \"Zorvalin Sim\" has 2 outputs, "
                    "1 of them from first channel 1 on", false},
        ChannelCase{"first_channel_past_the_outputs", "outputs=2;buffer=256;rates=44100", 1,
                    {"--first-channel", "3", "--downmix"},
                    "has 2 outputs, none of them from first channel 3 on; --first-channel below 2", false},
        ChannelCase{"mono_to_stereo_on_one_output", "outputs=1;buffer=256;rates=44100", 1,
                    {"--mono-to-stereo"},
                    "channels.wav has 1 channel, played on 2 with --mono-to-stereo, but the device "
                    "\"Zorvalin Sim\" has 1 output, 1 of them from first channel 0 on", false},
        ChannelCase{"two_hundred_channels", "outputs=8;buffer=256;rates=44100", 200, {},
                    "has 200 channels, but the device \"Zorvalin Sim\" has 8 outputs", false},
        ChannelCase{"rate_refused", "outputs=2;buffer=256;rates=48000", 2, {},
                    "the device does not take 44100 Hz; if the device runs at another rate", true},
        // One reason at a time: the channels are checked before the rate.
        ChannelCase{"rate_refused_with_too_many_channels", "outputs=2;buffer=256;rates=48000", 6, {},
                    "channels.wav has 6 channels, but the device \"Zorvalin Sim\" has 2 outputs", false},
        ChannelCase{"resample_rate_refused", "outputs=2;buffer=256;rates=44100,48000", 2,
                    {"--resample", "50000"}, "the device does not take 50000 Hz", false},
        ChannelCase{"driver_does_not_start",
                    "outputs=2;buffer=256;rates=44100;init=fail;init_error=No such device here", 2, {},
                    "the driver \"Zorvalin Sim\" could not be opened for channels.wav (44100 Hz, "
                    "16-bit, 2 channels): the driver did not start: No such device here", false}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

TEST_F(PlayerRun, DownmixMixesFiveOneToStereoWithTheStandardCoefficients) {
    register_only({{"sim", "Zorvalin Sim", sim_settings(recording)}});
    const int64_t frames = 3000;
    const std::string file = write_channels_file("surround.wav", 6, 44100, frames);
    ASSERT_EQ(play({"--downmix", file}), 0) << err;
    EXPECT_NE(out.find("surround.wav: downmix 6 -> 2 channels: L = 0.414 L + 0.293 C + 0.293 Ls"),
              std::string::npos) << out;
    // L R C LFE Ls Rs: centre and surrounds at -3 dB, LFE dropped, scaled so that the three
    // full-scale inputs of a side add up to full scale; 16-bit samples over 32767, as the
    // server scales them. The sim's 64-bit float outputs record the mix as it was sent.
    const double half = std::sqrt(0.5);
    const double sum = 1.0 + half + half;
    const double front = 1.0 / sum;
    const double side = half / sum;
    const std::vector<int16_t> in = channel_samples(6, frames);
    std::vector<double> expected;
    for (int64_t f = 0; f < frames; ++f) {
        const int16_t* x = &in[static_cast<size_t>(f * 6)];
        expected.push_back(front * (x[0] / 32767.0) + side * (x[2] / 32767.0) + side * (x[4] / 32767.0));
        expected.push_back(front * (x[1] / 32767.0) + side * (x[2] / 32767.0) + side * (x[5] / 32767.0));
    }
    const std::vector<double> got = sounding_part(recording);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], expected[k]) << "sample " << k;
}

struct PipedCase {
    const char* name;
    Feed feed;
    const char* raw;  // --raw's value; nullptr: the WAV file itself is piped
};

class PipedInput : public PlayerRun, public ::testing::WithParamInterface<PipedCase> {};

TEST_P(PipedInput, PlaysAsTheSameFileDoesByItsPath) {
    const PipedCase& c = GetParam();
    register_only({{"sim", "Zorvalin Sim", sim_settings(recording)}});
    const int64_t frames = 20000;
    const std::string path = write_pattern_file("piped.wav", c.feed, 44100, 0, frames);
    ASSERT_EQ(play({"--buffer-depth", whole_recording_depth, path}), 0) << err;
    const std::vector<double> by_path = sounding_part(recording);
    expect_segments(by_path, {{c.feed, 0, frames}});
    std::remove(recording.c_str());

    std::vector<std::string> arguments = {"--buffer-depth", whole_recording_depth};
    if (c.raw != nullptr) arguments.insert(arguments.end(), {"--raw", c.raw});
    arguments.push_back("-");
    {
        StandardInputFeed input(c.raw != nullptr ? pattern_pcm(c.feed, 2, 0, frames) : read_bytes(path));
        ASSERT_TRUE(input.ok());
        ASSERT_EQ(play(arguments), 0) << err;
    }
    EXPECT_NE(out.find("Playing [1/1] standard input: 44100 Hz"), std::string::npos) << out;
    EXPECT_NE(out.find("length unknown"), std::string::npos) << out;
    EXPECT_EQ(sounding_part(recording), by_path);
}

INSTANTIATE_TEST_SUITE_P(Streams, PipedInput,
                         ::testing::Values(PipedCase{"wav", Feed::s16, nullptr},
                                           PipedCase{"raw_s24", Feed::s24, "44100:24:2"},
                                           PipedCase{"raw_f64", Feed::f64, "44100:-64:2"},
                                           PipedCase{"raw_u8", Feed::u8, "44100:8:2"}),
                         [](const ::testing::TestParamInfo<PipedCase>& info) { return std::string(info.param.name); });

TEST_F(PlayerRun, PipedInputPlaysBetweenFilesOfItsFormatWithoutAGap) {
    register_only({{"sim", "Zorvalin Sim", sim_settings(recording)}});
    const std::string a = write_pattern_file("before-pipe.wav", Feed::s16, 44100, 0, 9000);
    const std::string b = write_pattern_file("after-pipe.wav", Feed::s16, 44100, 15000, 5000);
    StandardInputFeed input(pattern_pcm(Feed::s16, 2, 9000, 6000));
    ASSERT_TRUE(input.ok());
    ASSERT_EQ(play({"--buffer-depth", whole_recording_depth, "--raw", "44100:16:2", a, "-", b}), 0) << err;
    expect_segments(sounding_part(recording), {{Feed::s16, 0, 9000}, {Feed::s16, 9000, 6000}, {Feed::s16, 15000, 5000}});
}

// The latency on the progress lines ("latency N ms"), as plain output shows it.
std::vector<int32_t> shown_latencies(const std::string& out) {
    std::vector<int32_t> found;
    for (size_t at = out.find("latency "); at != std::string::npos; at = out.find("latency ", at + 1)) {
        found.push_back(std::atoi(out.c_str() + at + 8));
    }
    return found;
}

TEST_F(PlayerRun, TheLatencyShownIsWhatIsWrittenAndNotYetPlayed) {
    // 256-frame buffers, a ring of 5 x 4 x 256 frames (116 ms): far below the 2000 ms the
    // open answers for a resampled stream, and above 0 on every line, the first (before
    // the device has played much) and the last (after the drain) too.
    register_only({{"sim", "Zorvalin Sim", sim_settings(recording)}});
    const std::string file = write_pattern_file("latency.wav", Feed::s16, 44100, 0, 44100);
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--resample", "48000"}}) {
        std::vector<std::string> arguments = {"--buffer-depth", "4"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(file);
        ASSERT_EQ(play(arguments), 0) << err;
        const std::vector<int32_t> latencies = shown_latencies(out);
        ASSERT_GE(latencies.size(), 2u) << out;
        for (int32_t latency : latencies) {
            EXPECT_GE(latency, 50) << out;
            EXPECT_LT(latency, 500) << out;
        }
    }
}

TEST_F(PlayerRun, NoDriverNamesWhereItLooked) {
    register_only({});
    EXPECT_EQ(play({"--list-drivers"}), 1);
    EXPECT_NE(err.find("no ASIO driver is registered in "), std::string::npos) << err;
    EXPECT_TRUE(err.find("ZORVALIN_DRIVER_DIR") != std::string::npos ||
                err.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvalin\\TestDrivers\\test_play_playback "
                         "(ZORVALIN_DRIVER_KEY)") != std::string::npos)
        << err;
}

TEST_F(PlayerRun, AServerAlreadyServingTheNamesIsNamedAndLeftAlone) {
    register_only({plain_sim});
    const std::string good = write_pattern_file("good.wav", Feed::s16, 44100, 0, 4410);
    ZorvalinClient* other = start_server();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(play({good}), 1);
    const std::string other_id = std::to_string(zorvalin_server_process_id(other));
    EXPECT_NE(err.find("another zorvalin-server (process " + other_id + ") is serving these names"),
              std::string::npos) << err;
    EXPECT_EQ(zorvalin_driver_count(other), 1) << "the running server was disturbed";
    EXPECT_EQ(zorvalin_quit(other, 15000), 0);
}

TEST_F(PlayerRun, AnInstanceNameThatIsNotOneIsRefused) {
    const std::string own = test_instance();
    ASSERT_TRUE(environment_set("ZORVALIN_INSTANCE", "two words"));
    const int exit_code = play({"--list-drivers"});
    environment_set("ZORVALIN_INSTANCE", own.c_str());
    EXPECT_EQ(exit_code, 1);
    EXPECT_NE(err.find("ZORVALIN_INSTANCE \"two words\" is not an instance name"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        FailureCase{"missing_file", {plain_sim}, {"GOOD", "missing.wav"}, false, 1, "missing.wav: no such file"},
        FailureCase{"unsupported_file", {plain_sim}, {"TEXT"}, false, 1, "unsupported format"},
        FailureCase{"no_driver", {}, {"GOOD"}, false, 1, "no ASIO driver is registered"},
        FailureCase{"unknown_driver", {plain_sim}, {"--driver", "nope", "GOOD"}, false, 1, "no driver is named"},
        FailureCase{"driver_fails_to_initialise",
                    {{"sim", "Zorvalin Sim", "outputs=2;buffer=256;rates=44100;init=fail"}},
                    {"GOOD"}, false, 1, "the driver \"Zorvalin Sim\" could not be opened"},
        FailureCase{"rate_refused",
                    {{"sim", "Zorvalin Sim", "outputs=2;buffer=256;rates=48000"}},
                    {"GOOD"}, false, 1, "--resample RATE"},
        FailureCase{"too_many_channels",
                    {{"sim", "Zorvalin Sim", "outputs=1;buffer=256;rates=44100"}},
                    {"GOOD"}, false, 1, "good.wav has 2 channels, but the device \"Zorvalin Sim\" has 1 output"},
        FailureCase{"server_does_not_start", {plain_sim}, {"GOOD"}, true, 1, "the server did not start"},
        FailureCase{"usage", {plain_sim}, {}, false, 2, "no file to play"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
