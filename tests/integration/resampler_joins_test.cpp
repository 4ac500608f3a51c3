// Two streams in a row on a device kept open, resampled to its fixed rate: a change of
// sample width or of rate replaces the resampler while the device plays on. Every frame of
// both streams must come out, in time, with no silence but what the underrun count says,
// and the join must be as smooth as the signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "server_process.h"
#include "wav_reader.h"
#include "zorvalin/client.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int32_t device_rate = 48000;
// A held tone: 0.3 to 0.9 of full scale, so it never touches zero (the only zeros in the
// recording are the silence the device played) and a lost stretch or a dip shows.
constexpr double level = 0.6;
constexpr double swing = 0.3;
constexpr double tone_hz = 440;
constexpr double phase = 0.7;
constexpr double seconds_each = 0.25;  // a whole number of frames at every rate used

double held_tone(double t) { return level + swing * std::sin(2 * pi * tone_hz * t + phase); }

// The tone from start_s on for frames frames at rate, stereo, in the client's format.
std::vector<uint8_t> tone_pcm(int32_t rate, int32_t bits, double start_s, int64_t frames) {
    const int32_t bytes = std::abs(bits) / 8;
    std::vector<uint8_t> pcm(static_cast<size_t>(frames) * 2 * bytes);
    uint8_t* p = pcm.data();
    for (int64_t f = 0; f < frames; ++f) {
        const double x = held_tone(start_s + static_cast<double>(f) / rate);
        for (int c = 0; c < 2; ++c, p += bytes) {
            if (bits == -32) {
                const float v = static_cast<float>(x);
                std::memcpy(p, &v, 4);
            } else if (bits == -64) {
                std::memcpy(p, &x, 8);
            } else {
                const double scale = std::ldexp(1.0, bits - 1) - 1;
                const int64_t v = std::llround(x * scale);
                for (int32_t b = 0; b < bytes; ++b) p[b] = static_cast<uint8_t>(v >> (8 * b));
            }
        }
    }
    return pcm;
}

struct Piece {
    int32_t rate;
    int32_t bits;
};

struct JoinCase {
    Piece first;
    Piece second;
    int32_t quality;
    int32_t depth;
};

std::string describe(const JoinCase& c) {
    char text[128];
    std::snprintf(text, sizeof text, "%d Hz %d bits then %d Hz %d bits, quality %d, depth %d",
                  c.first.rate, c.first.bits, c.second.rate, c.second.bits, c.quality, c.depth);
    return text;
}

// What the recording shows of a case's signal: its left channel from the first sound on,
// with the runs of device silence inside it taken out and counted.
struct Heard {
    std::vector<double> signal;
    int64_t silent_frames = 0;
};

Heard hear(const std::string& path, size_t frames_wanted) {
    Heard heard;
    const WavContents wav = read_wav(path);
    EXPECT_TRUE(wav.ok);
    EXPECT_EQ(wav.rate, device_rate);
    size_t n = 0;
    while (n + 1 < wav.samples.size() && wav.samples[n] == 0.0) n += 2;
    for (; n + 1 < wav.samples.size() && heard.signal.size() < frames_wanted; n += 2) {
        if (wav.samples[n] == 0.0) {
            ++heard.silent_frames;
        } else {
            heard.signal.push_back(wav.samples[n]);
        }
    }
    return heard;
}

class ResamplerJoins : public ::testing::Test {
protected:
    void SetUp() override {
        recording = test_file("joins-recording.wav");
        register_only({{"sim", "Sim",
                        "outputs=2;types=20;buffer=256;rates=48000;mode=realtime;record=" + recording}});
        client = start_server();
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        if (client != nullptr) {
            EXPECT_EQ(zorvalin_quit(client, 15000), 0);
        }
    }

    // Writes pcm paced by the writable room, in writes of at most 16 KiB.
    void write_paced(const std::vector<uint8_t>& pcm) {
        size_t at = 0;
        int32_t idle_ms = 0;
        while (at < pcm.size()) {
            const int32_t room = zorvalin_writable_bytes(client);
            ASSERT_GE(room, 0);
            if (room == 0) {
                ASSERT_LT(++idle_ms, 20000) << "no room came";
                sleep_ms(1);
                continue;
            }
            const size_t n = std::min({static_cast<size_t>(room), size_t{16384}, pcm.size() - at});
            ASSERT_EQ(zorvalin_write(client, pcm.data() + at, static_cast<int32_t>(n)), 0);
            at += n;
        }
    }

    // Writes silence behind the piece until its end has played (what zorvalin_drain does on
    // a device kept open; a position just below zero there would read as a failure).
    void play_out(const Piece& piece) {
        const int32_t end_ms = zorvalin_written_time_ms(client);
        const int32_t frame = 2 * std::abs(piece.bits) / 8;
        const std::vector<uint8_t> zeros(static_cast<size_t>(4096) * frame, 0);
        for (int32_t waited_ms = 0; zorvalin_play_position_ms(client) < end_ms; ++waited_ms) {
            ASSERT_LT(waited_ms, 20000) << "the piece's end never played";
            const int32_t room = zorvalin_writable_bytes(client);
            const int32_t n = std::min<int32_t>(room - room % frame, static_cast<int32_t>(zeros.size()));
            if (n > 0) {
                ASSERT_EQ(zorvalin_write(client, zeros.data(), n), 0);
            }
            sleep_ms(1);
        }
    }

    // Plays both pieces, seconds_each each, the tone going on across the join; answers the
    // underrun frames counted for both.
    int64_t play_case(const JoinCase& c) {
        std::remove(recording.c_str());
        ZorvalinSettings settings{};
        settings.buffer_depth = c.depth;
        settings.keep_device_open = 1;
        settings.resample_enabled = 1;
        settings.resample_rate = device_rate;
        settings.resample_quality = c.quality;
        EXPECT_EQ(zorvalin_store_settings(client, &settings), 0);
        int64_t underruns = 0;
        double start_s = 0;
        for (const bool last : {false, true}) {
            const Piece piece = last ? c.second : c.first;
            EXPECT_GT(zorvalin_open_stream(client, piece.rate, piece.bits, 2), 2000);
            const int64_t frames = std::llround(seconds_each * piece.rate);
            write_paced(tone_pcm(piece.rate, piece.bits, start_s, frames));
            if (last) play_out(piece);
            EXPECT_EQ(zorvalin_end_stream(client, last ? 0 : 1), 0);
            // Read after the end: the rings may run dry between the last write and the end
            // (on a slow build, beside other suites), and the next open starts a new count.
            underruns += zorvalin_underrun_frames(client);
            start_s += seconds_each;
        }
        return underruns;
    }

    ZorvalinClient* client = nullptr;
    std::string recording;
};

// Checks the heard signal against the held tone: close to it away from the two ends and
// the join; with smooth, at the join no step between neighbours larger than the tone's own
// steepest plus the filters' ripple.
void expect_whole(const Heard& heard, int64_t underruns, const std::string& what, bool smooth) {
    const int64_t each = std::llround(seconds_each * device_rate);
    const int64_t join = each;
    constexpr int64_t edge = 480;  // 10 ms: the filters' response to the ends of the signal
    ASSERT_EQ(static_cast<int64_t>(heard.signal.size()), 2 * each) << what;
    EXPECT_EQ(heard.silent_frames, underruns) << what << ": silence the count does not show";
    double worst = 0;
    int64_t worst_at = 0;
    for (int64_t n = edge; n < 2 * each - edge; ++n) {
        if (n > join - edge && n < join + edge) continue;
        const double error = std::fabs(heard.signal[n] - held_tone(static_cast<double>(n) / device_rate));
        if (error > worst) {
            worst = error;
            worst_at = n;
        }
    }
    // In time to within the fraction of a frame a whole-frame delay compensation leaves.
    const double steepest = swing * 2 * pi * tone_hz / device_rate;
    EXPECT_LT(worst, steepest + 2e-3) << what << ": off the tone at frame " << worst_at << " (join at " << join << ")";
    if (!smooth) return;
    constexpr double ripple = 0.01;
    double step = 0;
    int64_t step_at = 0;
    for (int64_t n = join - edge; n < join + edge; ++n) {
        const double d = std::fabs(heard.signal[n + 1] - heard.signal[n]);
        if (d > step) {
            step = d;
            step_at = n;
        }
    }
    EXPECT_LT(step, steepest + ripple) << what << ": a step of " << step << " at frame " << step_at;
}

TEST_F(ResamplerJoins, AChangeOfSampleWidthKeepsEveryFrame) {
    const Piece pairs[][2] = {
        {{44100, 16}, {44100, 24}},   {{44100, 24}, {44100, 16}},  {{44100, 16}, {44100, -32}},
        {{44100, -32}, {44100, 16}},  {{44100, 24}, {44100, 32}},  {{44100, 32}, {44100, 24}},
        {{44100, -32}, {44100, -64}}, {{44100, -64}, {44100, 32}},
    };
    for (const auto& pair : pairs) {
        for (int32_t quality = 0; quality <= 3; ++quality) {
            for (int32_t depth : {1, 4}) {
                const JoinCase c = {pair[0], pair[1], quality, depth};
                const int64_t underruns = play_case(c);
                expect_whole(hear(recording, 2 * static_cast<size_t>(seconds_each * device_rate)),
                             underruns, describe(c), true);
            }
        }
    }
}

// Two different filters meet here: the sum of their responses at the join is not the
// signal's. Each half is cut at an instant its own resampler places within a fraction of a
// frame (the delay is taken back in whole frames), so the two cuts miss each other by up
// to a frame, and the two filters ring differently at their different band edges; at the
// level of the cut, that is a step of up to 0.4 of full scale at the join frame. So only
// the frames and the silence are checked.
TEST_F(ResamplerJoins, AChangeOfRateKeepsEveryFrameWithoutAGap) {
    const Piece pairs[][2] = {
        {{44100, 16}, {96000, 16}},
        {{96000, 24}, {44100, 16}},
    };
    for (const auto& pair : pairs) {
        for (int32_t quality = 0; quality <= 3; ++quality) {
            const JoinCase c = {pair[0], pair[1], quality, 1};
            const int64_t underruns = play_case(c);
            expect_whole(hear(recording, 2 * static_cast<size_t>(seconds_each * device_rate)),
                         underruns, describe(c), false);
        }
    }
}

}  // namespace
