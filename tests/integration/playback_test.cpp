// Streams played end to end through the real server and the sim driver, checked against
// what the driver recorded: nothing lost, nothing invented, nothing reordered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "asio/asio.h"
#include "pcm_pattern.h"
#include "platform/platform.h"
#include "server_process.h"
#include "test_wait.h"
#include "wav_reader.h"
#include "zorvalin/client.h"

namespace {


std::string sim_settings(const std::string& extra, const std::string& recording) {
    // Extra settings are joined with a semicolon only when there are some: "types=18" gives
    // "...;record=<path>;types=18", and an empty text adds nothing.
    return "outputs=4;buffer=256;latency_out=256;rates=44100,48000,96000;mode=realtime;record=" +
           recording + (extra.empty() ? "" : ";" + extra);
}

// Each test writes a known pattern through a real server and compares it with the file the sim
// driver recorded. TearDown quits the server that start, or the test itself, put in client.
class Playback : public ::testing::Test {
protected:
    void play(const std::vector<uint8_t>& pcm, int32_t write_size, bool drain = true) {
        play_paced(client, pcm, write_size, drain);
    }
    void start(const std::string& extra_settings, ZorvalinSettings settings = {}) {
        recording = test_file("playback-recording.wav");
        std::remove(recording.c_str());
        register_only({{"sim", "Sim", sim_settings(extra_settings, recording)}});
        client = start_server();
        ASSERT_NE(client, nullptr);
        // An unset depth becomes 3, which gives a ring of (3 + 1) x 4 x 256 = 4096 frames. Tests
        // that need another size set the depth before calling start.
        if (settings.buffer_depth == 0) settings.buffer_depth = 3;
        ASSERT_EQ(zorvalin_store_settings(client, &settings), 0);
    }
    void TearDown() override {
        if (client != nullptr) {
            EXPECT_EQ(zorvalin_quit(client, 15000), 0);
        }
    }
    // The recording with the host's silence taken out.
    std::vector<double> recorded(int32_t channels) {
        const WavContents wav = read_wav(recording);
        // These are EXPECT and not ASSERT because the function returns a value, and a fatal
        // GoogleTest assertion works only in functions returning void.
        EXPECT_TRUE(wav.ok) << recording;
        EXPECT_EQ(wav.channels, channels);
        return without_silent_frames(wav.samples, channels);
    }
    void expect_pattern(const std::vector<double>& got, Feed feed, int32_t device_type,
                        int32_t channels, int64_t first, int64_t frames) {
        // The length is checked before the values, so the loop cannot index past the end of got.
        // The parameter first shifts only the expected pattern; got is read from its beginning.
        ASSERT_EQ(got.size(), static_cast<size_t>(frames * channels)) << "frames lost or invented";
        for (int64_t f = 0; f < frames; ++f) {
            for (int32_t c = 0; c < channels; ++c) {
                ASSERT_EQ(got[f * channels + c], expected_device_value(feed, device_type, first + f, c))
                    << "frame " << f << " channel " << c;
            }
        }
    }
    ZorvalinClient* client = nullptr;
    std::string recording;
};

// What the client sends and what the driver takes. The conversion between the two is what a case
// tests.
struct FormatCase {
    Feed feed;
    int32_t device_type;
};

// Playback already derives from Test, so the parameter comes in through WithParamInterface and not
// through TestWithParam, which would bring in Test a second time.
class EveryFormat : public Playback, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EveryFormat, RecordingIsTheConvertedInputFrameForFrame) {
    const FormatCase c = GetParam();
    // The ASIO type constant is written into the settings as its number, so the sim driver and the
    // expected values use the same type.
    start("types=" + std::to_string(c.device_type));
    ASSERT_GT(zorvalin_open_stream(client, 44100, feed_bits_word(c.feed), 2), 0);
    const int64_t frames = 3000;
    // Writes of 1000 bytes do not always end on a frame: with 24-bit stereo, 1000 = 166 x 6 + 4,
    // so four bytes wait for the next write. Draining comes before the stream ends, as a stream
    // ended early could lose its tail.
    play(pattern_pcm(c.feed, 2, 0, frames), 1000);
    zorvalin_end_stream(client, 0);
    expect_pattern(recorded(2), c.feed, c.device_type, 2, 0, frames);
}

// Thirteen chosen pairs, not every feed with every type. Each one starts its own server.
INSTANTIATE_TEST_SUITE_P(
    FeedsAndTypes, EveryFormat,
    ::testing::Values(FormatCase{Feed::s16, ASIOSTInt16LSB}, FormatCase{Feed::s16, ASIOSTInt32LSB},
                      FormatCase{Feed::s16, ASIOSTInt32MSB}, FormatCase{Feed::s16, ASIOSTInt32LSB16},
                      FormatCase{Feed::u8, ASIOSTInt16MSB}, FormatCase{Feed::s24, ASIOSTInt24LSB},
                      FormatCase{Feed::s24, ASIOSTInt24MSB}, FormatCase{Feed::s24, ASIOSTInt32LSB24},
                      FormatCase{Feed::s32, ASIOSTInt32LSB}, FormatCase{Feed::f32, ASIOSTFloat32LSB},
                      FormatCase{Feed::f32, ASIOSTFloat64MSB}, FormatCase{Feed::f64, ASIOSTFloat64LSB},
                      FormatCase{Feed::f64, ASIOSTFloat32MSB}));

TEST_F(Playback, PartialFramesSplitAcrossWritesArriveWhole) {
    start("types=18");
    ASSERT_GT(zorvalin_open_stream(client, 44100, 24, 2), 0);
    // Since 7 = 6 + 1, the leftover grows by one byte with each write and returns to 0 after six,
    // so a frame gets cut at each possible byte.
    play(pattern_pcm(Feed::s24, 2, 0, 2000), 7);  // 7 bytes: frames of 6 split everywhere
    zorvalin_end_stream(client, 0);
    expect_pattern(recorded(2), Feed::s24, ASIOSTInt32LSB, 2, 0, 2000);
}

TEST_F(Playback, MonoIsExpandedToTwoOutputsFromTheFirstChannel) {
    ZorvalinSettings settings{};
    settings.mono_to_stereo = 1;
    // Expansion begins at the first channel, so the mono stream goes to outputs 2 and 3. The types
    // list gives those two different sample types.
    settings.first_channel = 2;
    start("types=16,16,16,18", settings);
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 1), 0);
    play(pattern_pcm(Feed::s16, 1, 0, 2000), 512);
    zorvalin_end_stream(client, 0);
    // Outputs 2 and 3 are recorded; both carry the mono channel.
    const WavContents wav = read_wav(recording);
    ASSERT_TRUE(wav.ok);
    ASSERT_EQ(wav.channels, 2);
    const std::vector<double> got = without_silent_frames(wav.samples, 2);
    // 2000 mono frames, each recorded on two outputs.
    ASSERT_EQ(got.size(), 4000u);
    for (int64_t f = 0; f < 2000; ++f) {
        // Output 2 is Int16 (the value), output 3 Int32 (the value << 16); the recording of
        // mixed types is decoded to full scale.
        ASSERT_DOUBLE_EQ(got[2 * f], expected_device_value(Feed::s16, ASIOSTInt16LSB, f, 0) / 32768.0) << f;
        ASSERT_DOUBLE_EQ(got[2 * f + 1], got[2 * f]) << f;
    }
}

TEST_F(Playback, PauseAndResumeLoseNothing) {
    start("types=18");
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    const std::vector<uint8_t> pcm = pattern_pcm(Feed::s16, 2, 0, 6000);
    // In bytes: 6000 frames of 4 bytes are 24000, so the cut falls after frame 3000 and splits no
    // frame.
    const size_t half = 12000;
    // Not drained, so the pause can meet audio that is still queued. That audio must turn up in
    // the recording after the resume.
    play(std::vector<uint8_t>(pcm.begin(), pcm.begin() + half), 1024, false);
    // The answer is the state before the call: 0 when pausing a running stream, 1 when resuming
    // the paused one further down.
    EXPECT_EQ(zorvalin_pause(client, 1), 0);
    EXPECT_EQ(zorvalin_writable_bytes(client), 0) << "nothing may be written while paused";
    const int32_t paused_at = zorvalin_play_position_ms(client);
    EXPECT_TRUE(holds_throughout("the paused position stands still", std::chrono::milliseconds(100),
                                 [&] { return zorvalin_play_position_ms(client) == paused_at; }));
    EXPECT_EQ(zorvalin_pause(client, 0), 1);
    play(std::vector<uint8_t>(pcm.begin() + half, pcm.end()), 1024);
    zorvalin_end_stream(client, 0);
    expect_pattern(recorded(2), Feed::s16, ASIOSTInt32LSB, 2, 0, 6000);
}

TEST_F(Playback, GaplessContinuationKeepsTheDeviceAndTheQueuedAudio) {
    ZorvalinSettings settings{};
    settings.keep_device_open = 1;
    start("types=18", settings);
    const int32_t latency = zorvalin_open_stream(client, 44100, 16, 2);
    ASSERT_GT(latency, 0);
    play(pattern_pcm(Feed::s16, 2, 0, 3000), 2048, false);
    zorvalin_end_stream(client, 1);
    // Ending with 1 kept the device open, so the same format must report the same latency as the
    // first open.
    EXPECT_EQ(zorvalin_open_stream(client, 44100, 16, 2), latency);
    EXPECT_EQ(zorvalin_written_time_ms(client), 0) << "a new stream counts from zero";
    // The pattern goes on at frame 3000, so both streams together must read as one unbroken run of
    // 6000 frames in the recording.
    play(pattern_pcm(Feed::s16, 2, 3000, 3000), 2048, false);
    // With the device kept open the drain query answers 0 at once; wait for the queue.
    EXPECT_EQ(zorvalin_is_playing(client), 0);
    wait_played(client);
    zorvalin_end_stream(client, 0);
    expect_pattern(recorded(2), Feed::s16, ASIOSTInt32LSB, 2, 0, 6000);
}

TEST_F(Playback, LatencyCountsTheDriverAndTheRing) {
    // 512-frame buffers, depth 1, an output latency of 512 frames, 44.1 kHz:
    // (2 x 512 + 512 x 2 x 4) x 1000 / 44100 = 116.1 -> 116.
    ZorvalinSettings settings{};
    settings.buffer_depth = 1;
    // Registered directly instead of through start, whose settings fix the buffer and the output
    // latency at 256 frames. Storing the server in client still lets TearDown quit it.
    register_only({{"sim", "Sim", "outputs=2;buffer=512;latency_out=512;rates=44100"}});
    client = start_server();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(zorvalin_store_settings(client, &settings), 0);
    EXPECT_EQ(zorvalin_open_stream(client, 44100, 16, 2), 116);
}

TEST_F(Playback, SeekRestartsThePositionAtTheTarget) {
    start("types=18");
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    play(pattern_pcm(Feed::s16, 2, 0, 2000), 1024, false);
    zorvalin_seek(client, 5000);
    EXPECT_EQ(zorvalin_written_time_ms(client), 5000);
    EXPECT_EQ(zorvalin_play_position_ms(client), 5000) << "the driver is stopped until refilled";
    play(pattern_pcm(Feed::s16, 2, 2000, 3000), 1024);
    // 3000 frames are 68 ms after integer division, so the expected time is 5068. Only what was
    // written since the seek is added to the target.
    EXPECT_EQ(zorvalin_written_time_ms(client), 5000 + 3000 * 1000 / 44100);
    zorvalin_end_stream(client, 0);
    // Audio queued before the seek may be dropped; what comes after it is all there.
    const std::vector<double> got = recorded(2);
    // The recording may hold between 3000 and 5000 frames, depending on how much had been played
    // before the seek. Only the last 3000 are compared, and they must start at pattern frame 2000.
    ASSERT_GE(got.size(), 3000u * 2);
    const std::vector<double> tail(got.end() - 3000 * 2, got.end());
    expect_pattern(tail, Feed::s16, ASIOSTInt32LSB, 2, 2000, 3000);
}

TEST_F(Playback, PositionsBeforeAndDuringPlayback) {
    start("types=18");
    EXPECT_EQ(zorvalin_play_position_ms(client), 0);
    EXPECT_EQ(zorvalin_written_time_ms(client), 0);
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    EXPECT_EQ(zorvalin_play_position_ms(client), 0);
    EXPECT_EQ(zorvalin_written_time_ms(client), 0);
    play(pattern_pcm(Feed::s16, 2, 0, 44100), 4096, false);
    // 44100 frames at 44100 Hz are exactly 1000 ms. Written time counts what was handed over,
    // whether or not it has been played.
    EXPECT_EQ(zorvalin_written_time_ms(client), 1000);
    const int32_t during = zorvalin_play_position_ms(client);
    // The write returns while the ring still holds audio, up to 4096 frames or about 93 ms, so the
    // play position has to lag behind the written time.
    EXPECT_LT(during, 1000);
    wait_drained(client);
    const int32_t after = zorvalin_play_position_ms(client);
    EXPECT_GE(after, during);
    EXPECT_LE(after, 1000);
    // A margin of 10 ms is left below the written 1000 ms, but the position may not pass it.
    EXPECT_GE(after, 990) << "everything written has been played once drained";
}

TEST_F(Playback, ResetReopensWithTheStreamFormatAndKeepsThePosition) {
    ZorvalinSettings settings{};
    // The ring is (50 + 1) x 4 x 256 = 52224 frames, more than the 44100 written in one go.
    settings.buffer_depth = 50;  // room for all of it, so the position is exact
    start("types=18", settings);
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    play(pattern_pcm(Feed::s16, 2, 0, 44100), 8192, false);
    ASSERT_EQ(zorvalin_request_reset(client), 0);
    // This query carries out the requested reset. It has to come before the position checks, which
    // are about the stream after the re-open.
    EXPECT_GT(zorvalin_writable_bytes(client), 0) << "the re-open succeeded";
    EXPECT_EQ(zorvalin_written_time_ms(client), 1000);
    EXPECT_EQ(zorvalin_play_position_ms(client), 1000);
    play(pattern_pcm(Feed::s16, 2, 44100, 2000), 4096);
    // 2000 frames add 45 ms after integer division, giving 1045: the count goes on from before the
    // reset instead of starting again.
    EXPECT_EQ(zorvalin_written_time_ms(client), 1000 + 2000 * 1000 / 44100);
}

TEST_F(Playback, AFailedReopenSendsTheNoticeOnce) {
    start("types=18");
    ZorvalinSettings settings{};
    settings.buffer_depth = 3;
    // The window is stored with the settings so that the server knows where to send its notice. It
    // has to be in place before the re-open fails.
    settings.client_window = zorvalin_notice_window(client);
    ASSERT_NE(settings.client_window, 0);
    ASSERT_EQ(zorvalin_store_settings(client, &settings), 0);
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    play(pattern_pcm(Feed::s16, 2, 0, 1000), 1024, false);
    settings.driver_index = 7;  // no such driver: the re-open must fail
    ASSERT_EQ(zorvalin_store_settings(client, &settings), 0);
    ASSERT_EQ(zorvalin_request_reset(client), 0);
    // The reset request itself was accepted; the re-open is tried here, fails on driver 7, and
    // leaves no room to write.
    EXPECT_EQ(zorvalin_writable_bytes(client), 0);
    EXPECT_EQ(zorvalin_wait_failure_notice(client, 5000), 1);
    EXPECT_EQ(zorvalin_wait_failure_notice(client, 200), 0) << "the notice comes once";
    const std::vector<uint8_t> pcm = pattern_pcm(Feed::s16, 2, 0, 10);
    // With the stream closed, a write answers 1. Neither this write nor the query after it may
    // send a second notice, which the last wait confirms.
    EXPECT_EQ(zorvalin_write(client, pcm.data(), static_cast<int32_t>(pcm.size())), 1);
    EXPECT_EQ(zorvalin_writable_bytes(client), 0);
    EXPECT_EQ(zorvalin_wait_failure_notice(client, 100), 0);
}

}  // namespace
