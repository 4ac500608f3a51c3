// Opening streams on an open device: what the engine stops, re-creates and keeps, and the
// opens that must fail cleanly. The sim driver's call log shows what reached the driver.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pcm_pattern.h"
#include "platform/platform.h"
#include "server_process.h"
#include "zorvalin/client.h"

namespace {

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    // A missing file makes the first getline fail, so the result is an empty list and not an
    // error. Counts and marks taken before the driver has logged anything are then 0.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test drives one server and then counts lines in the log its sim driver writes. A mark
// remembers how long the log was, so a test can count only what came after a given step.
class Negotiation : public ::testing::Test {
protected:
    void start(const std::string& settings_text, ZorvalinSettings settings = {}) {
        log_path = test_file("negotiation-calls.log");
        // The old log must go before the server starts, since mark begins at 0 and counting would
        // take in the lines of an earlier run.
        std::remove(log_path.c_str());
        register_only({{"sim", "Sim", settings_text + ";log=" + log_path}});
        client = start_server();
        ASSERT_NE(client, nullptr);
        // Depth 0 stands for "not given" here and becomes 1. Other values pass unchanged, so a
        // test can still store a negative or huge depth on purpose.
        if (settings.buffer_depth == 0) settings.buffer_depth = 1;
        ASSERT_EQ(zorvalin_store_settings(client, &settings), 0);
    }
    void TearDown() override {
        // A test that has already quit its server sets client to null, and then nothing is quit a
        // second time.
        if (client != nullptr) {
            EXPECT_EQ(zorvalin_quit(client, 15000), 0);
        }
    }
    // Calls the driver has logged since the last mark, by name (the log's first word).
    int calls_since_mark(const std::string& name) {
        const std::vector<std::string> lines = read_lines(log_path);
        int count = 0;
        for (size_t i = mark; i < lines.size(); ++i) {
            // A line matches when it is the name alone or the name followed by a space. "start"
            // therefore counts "start" and "start 0" but not "started", and "Release 0" can be
            // looked up as a name too.
            if (lines[i] == name || lines[i].rfind(name + " ", 0) == 0) ++count;
        }
        return count;
    }
    void set_mark() { mark = read_lines(log_path).size(); }
    // Fills the ring (depth 1: 2048 frames), which starts the driver.
    void start_playing(Feed feed, int32_t channels) {
        // The ring holds (1 + 1) x 4 buffers of 256 frames = 2048 frames, so this one write fills
        // it exactly. Another buffer size or depth needs another frame count.
        const std::vector<uint8_t> pcm = pattern_pcm(feed, channels, 0, 2048);
        ASSERT_EQ(zorvalin_write(client, pcm.data(), static_cast<int32_t>(pcm.size())), 0);
    }
    ZorvalinClient* client = nullptr;
    std::string log_path;
    size_t mark = 0;
};

// A stream format and the driver calls that opening it may cause. A negative bits value means
// float, and buffer_creations is the expected number of disposals as well.
struct OpenChange {
    const char* what;
    int32_t rate, bits, channels;
    int stops, rate_sets, buffer_creations;
};

TEST_F(Negotiation, AnOpenChangesOnlyWhatDiffers) {
    // Row order matters: each row is opened on top of the one before it. "rate" differs from
    // "channels" only in 48000 against 44100, so it expects a stop and a new rate but no new
    // buffers.
    const OpenChange changes[] = {
        {"same format", 44100, 16, 2, 0, 0, 0},
        {"bits only", 44100, 24, 2, 0, 0, 0},
        {"float only", 44100, -32, 2, 0, 0, 0},
        {"channels", 44100, -32, 1, 1, 0, 1},
        {"rate", 48000, -32, 1, 1, 1, 0},
        {"rate and bits", 44100, 16, 1, 1, 1, 0},
        {"rate and channels", 48000, 16, 2, 1, 1, 1},
    };
    start("outputs=2;buffer=256;rates=44100,48000;mode=realtime");
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    Feed feed = Feed::s16;
    int32_t channels = 2;
    for (const OpenChange& c : changes) {
        SCOPED_TRACE(c.what);
        // The driver has to be running before each open, or there would be no stop to count. The
        // mark follows, so the calls made by starting are left out.
        start_playing(feed, channels);
        set_mark();
        ASSERT_GT(zorvalin_open_stream(client, c.rate, c.bits, c.channels), 0);
        EXPECT_EQ(calls_since_mark("stop"), c.stops);
        EXPECT_EQ(calls_since_mark("setSampleRate"), c.rate_sets);
        EXPECT_EQ(calls_since_mark("createBuffers"), c.buffer_creations);
        EXPECT_EQ(calls_since_mark("disposeBuffers"), c.buffer_creations);
        // Follows the format just opened so that the next round writes matching data. Anything
        // other than 16 or 24 is taken as 32-bit float, so a row with another format needs its own
        // branch.
        feed = c.bits == 16 ? Feed::s16 : c.bits == 24 ? Feed::s24 : Feed::f32;
        channels = c.channels;
    }
}

TEST_F(Negotiation, MonoExpansionSwitchesToStereoWithoutAStop) {
    ZorvalinSettings settings{};
    // With expansion on, a mono stream already uses two outputs. Opening stereo afterwards needs
    // the same buffers, so neither a stop nor a creation may appear.
    settings.mono_to_stereo = 1;
    start("outputs=2;buffer=256;rates=44100;mode=realtime", settings);
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 1), 0);
    start_playing(Feed::s16, 1);
    set_mark();
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    EXPECT_EQ(calls_since_mark("stop"), 0);
    EXPECT_EQ(calls_since_mark("createBuffers"), 0);
}

TEST_F(Negotiation, TheFirstOpenAlwaysSetsTheRate) {
    start("outputs=2;buffer=256;rates=44100;mode=realtime");
    // Marked after the server is up and before the open, so the single calls counted below belong
    // to the open itself.
    set_mark();
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    EXPECT_EQ(calls_since_mark("init"), 1);
    EXPECT_EQ(calls_since_mark("canSampleRate"), 1);
    EXPECT_EQ(calls_since_mark("setSampleRate"), 1);
    EXPECT_EQ(calls_since_mark("createBuffers"), 1);
}

// One open that must fail. The driver index, first channel and depth travel in the stored
// settings, the rate, bits and channels in the open call.
struct FailingOpen {
    const char* what;
    const char* driver_settings;
    int32_t driver_index, first_channel, buffer_depth;
    int32_t rate, bits, channels;
};

TEST_F(Negotiation, FailedOpensCloseEverythingAndAnswerMinusOne) {
    const char* good = "outputs=8;buffer=256;rates=44100";
    // Limits are probed from just outside and far outside: first channel 7 with two channels needs
    // outputs 7 and 8 of 0 to 7. INT_MIN cannot be negated in 32 bits, and INT_MAX channels of 4
    // bytes overflow a 32-bit frame size.
    const FailingOpen cases[] = {
        {"driver index past the list", good, 1, 0, 1, 44100, 16, 2},
        {"negative driver index", good, -1, 0, 1, 44100, 16, 2},
        {"init fails", "outputs=2;init=fail", 0, 0, 1, 44100, 16, 2},
        {"rate refused", good, 0, 0, 1, 22050, 16, 2},
        {"rate 0", good, 0, 0, 1, 0, 16, 2},
        {"12 bits", good, 0, 0, 1, 44100, 12, 2},
        {"16-bit float", good, 0, 0, 1, 44100, -16, 2},
        {"bits 0", good, 0, 0, 1, 44100, 0, 2},
        {"most negative bits", good, 0, 0, 1, 44100, INT_MIN, 2},
        {"first channel 7 of 8, stereo", good, 0, 7, 1, 44100, 16, 2},
        {"negative first channel", good, 0, -1, 1, 44100, 16, 2},
        {"no channels", good, 0, 0, 1, 44100, 16, 0},
        {"negative channels", good, 0, 0, 1, 44100, 16, -2},
        {"more channels than outputs", good, 0, 0, 1, 44100, 16, 9},
        {"huge channel count", good, 0, 0, 1, 44100, 32, INT_MAX},
        {"negative buffer depth", good, 0, 0, -1, 44100, 16, 2},
        {"buffer depth past any ring", good, 0, 0, INT_MAX, 44100, 16, 2},
        {"unsupported sample type", "outputs=2;types=25;rates=44100", 0, 0, 1, 44100, 16, 2},
        {"one unsupported channel", "outputs=2;types=18,9;rates=44100", 0, 0, 1, 44100, 16, 2},
    };
    for (const FailingOpen& c : cases) {
        SCOPED_TRACE(c.what);
        ZorvalinSettings settings{};
        settings.driver_index = c.driver_index;
        settings.first_channel = c.first_channel;
        settings.buffer_depth = c.buffer_depth;
        start(c.driver_settings, settings);
        EXPECT_EQ(zorvalin_open_stream(client, c.rate, c.bits, c.channels), -1);
        // Closed: nothing is open, and the driver object, if any was made, is released.
        EXPECT_EQ(zorvalin_writable_bytes(client), 0);
        // The data is not silent and not empty, so the answer 1 means that the write was refused
        // for want of an open stream.
        const std::vector<uint8_t> pcm(64, 1);
        EXPECT_EQ(zorvalin_write(client, pcm.data(), 64), 1);
        // The host's last reference is gone ("Release 0"); the sim may delete the object
        // later, on a thread of its own.
        EXPECT_EQ(calls_since_mark("created"), calls_since_mark("Release 0"));
        EXPECT_EQ(zorvalin_quit(client, 15000), 0);
        // Each case has its own server. Clearing the pointer keeps TearDown from quitting the last
        // one again.
        client = nullptr;
    }
}

TEST_F(Negotiation, ResetBetweenStreamsClosesTheDeviceBeforeTheReply) {
    ZorvalinSettings settings{};
    settings.keep_device_open = 1;
    start("outputs=2;buffer=256;rates=44100;mode=realtime", settings);
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    start_playing(Feed::s16, 2);
    ASSERT_EQ(calls_since_mark("start"), 1);
    zorvalin_end_stream(client, 1);
    EXPECT_EQ(calls_since_mark("Release 0"), 0) << "kept open between streams";
    ASSERT_EQ(zorvalin_request_reset(client), 0);
    // Read right after the request returns, without waiting. The release must therefore be in the
    // log before the reply is sent.
    EXPECT_EQ(calls_since_mark("Release 0"), 1);
    // The next open opens the device afresh.
    set_mark();
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    EXPECT_EQ(calls_since_mark("init"), 1);
}

TEST_F(Negotiation, ResetWithNoDeviceChangesNothingThatLasts) {
    start("outputs=2;buffer=256;rates=44100;mode=realtime");
    ASSERT_EQ(zorvalin_request_reset(client), 0);
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    set_mark();
    // This query is where a pending reset would be carried out. With the mark set after the open,
    // an init here would mean that the early request had survived it.
    EXPECT_GT(zorvalin_writable_bytes(client), 0);
    EXPECT_EQ(calls_since_mark("init"), 0) << "the open cleared the request";
}

TEST_F(Negotiation, ResetDuringAStreamReopensWithTheNewSettingsAtTheNextQuery) {
    start("outputs=2;buffer=256;rates=44100;mode=realtime");
    ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
    start_playing(Feed::s16, 2);
    ZorvalinSettings deeper{};
    deeper.buffer_depth = 3;
    ASSERT_EQ(zorvalin_store_settings(client, &deeper), 0);
    ASSERT_EQ(zorvalin_request_reset(client), 0);
    // Marked after the request, so the release and the init counted below must come from the query
    // and not from the request.
    set_mark();
    // Empty rings of (3 + 1) x 4 buffers of 256 frames, 16-bit stereo.
    EXPECT_EQ(zorvalin_writable_bytes(client), 4 * 4 * 256 * 4);
    EXPECT_EQ(calls_since_mark("Release 0"), 1);
    EXPECT_EQ(calls_since_mark("init"), 1);
}

}  // namespace
