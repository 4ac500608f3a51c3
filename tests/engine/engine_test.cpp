// The engine in-process on a fake driver whose buffer switches the tests call themselves:
// the start rule, the write path's wrap, mono expansion, gapless carry-over across
// half-buffers and the reset re-open that keeps a partial frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "asio/host.h"
#include "device/buffer_switch.h"
#include "engine/engine_lifetime.h"
#include "engine/stream_operations.h"
#include "fake_driver.h"

namespace {

// Checks the engine by writing numbered samples and comparing what lands in the fake driver's
// half-buffers, so a wrong value shows which frame was lost or misplaced. The fixture holds the
// driver and the engine; a test stores its settings, opens a stream, writes PCM and, where
// playback matters, calls bufferSwitch by hand. Playback moves by those calls, so ring positions
// and played frames can be compared exactly.
constexpr int32_t buffer_frames = 64;
constexpr int32_t ring_frames = 4 * buffer_frames;  // buffer depth 0
constexpr int32_t stereo_frame_bytes = 4;

// 16-bit frames first .. first + count - 1; sample c of frame f is sample_value(f, c).
int16_t sample_value(int32_t frame, int32_t channel) {
    // The + 1 keeps the first sample from being 0, so sound can be told from silence: frame 0
    // gives 1 and 2, frame 4 gives 9 and 10. Stereo frames above 16382 would no longer fit in 16
    // bits.
    return static_cast<int16_t>(frame * 2 + channel + 1);
}

std::vector<uint8_t> pcm(int32_t first, int32_t count, int32_t channels) {
    std::vector<int16_t> samples;
    for (int32_t f = first; f < first + count; ++f) {
        for (int32_t c = 0; c < channels; ++c) samples.push_back(sample_value(f, c));
    }
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        driver.buffer_frames = buffer_frames;
        // The same 16-bit format as the streams, so out() can be compared with sample_value
        // without a conversion.
        driver.sample_type = ASIOSTInt16LSB;
        asio_driver_list_add_object("fake", &driver);
        e = engine_create();
        ASSERT_NE(e, nullptr);
    }
    void TearDown() override {
        // The engine goes before the driver list; the driver itself is a fixture member and
        // outlives both.
        engine_destroy(e);
        asio_driver_list_free();
    }
    void settings(int32_t keep_device_open, int32_t mono_to_stereo) {
        StreamSettings s{};
        s.keep_device_open = keep_device_open;
        s.mono_to_stereo = mono_to_stereo;
        store_settings(*e, s);
    }
    // A failed ASSERT here leaves this helper but not the test that called it, so later
    // expectations may fail as well.
    void write(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write_stream(*e, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    }
    int16_t out(int32_t channel, int32_t half, int32_t frame) const {
        int16_t v;
        // Each channel has its own buffer, so a frame is 2 bytes further on, not 4 as in the
        // interleaved input.
        std::memcpy(&v, driver.halves[channel][half].data() + 2 * frame, 2);
        return v;
    }
    // Expects half h to hold the stereo frames first .. first + count - 1 from frame at on.
    void expect_frames(int32_t h, int32_t at, int32_t first, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            for (int32_t c = 0; c < 2; ++c) {
                ASSERT_EQ(out(c, h, at + i), sample_value(first + i, c))
                    << "half " << h << " frame " << at + i << " channel " << c;
            }
        }
    }
    FakeDriver driver;
    OutputEngine* e = nullptr;
};

TEST_F(Engine, TheDriverStartsWithTheFirstWriteLeavingLessThanTwiceItsSizeOfRoom) {
    settings(0, 0);
    ASSERT_GE(open_stream(*e, 48000, 16, 2), 0);
    EXPECT_EQ(reopen_if_reset_then_writable_bytes(*e), ring_frames * stereo_frame_bytes);
    // 64-frame blocks of 256 bytes: room after each is 768, 512 (not below 512), then 256.
    const int expected_starts[] = {0, 0, 1};
    for (int32_t block = 0; block < 3; ++block) {
        write(pcm(block * 64, 64, 2));
        EXPECT_EQ(driver.start_calls, expected_starts[block]) << "after block " << block;
    }
    // Starting took nothing from the ring: 1024 bytes less three blocks of 256.
    EXPECT_EQ(reopen_if_reset_then_writable_bytes(*e), 64 * stereo_frame_bytes);
}

TEST_F(Engine, AWriteThatReachesTheRingEndContinuesAtItsStart) {
    settings(0, 0);
    ASSERT_GE(open_stream(*e, 48000, 16, 2), 0);
    write(pcm(0, 192, 2));
    // Frees slots 0 to 63; without it only 64 of the next 100 frames would fit.
    bufferSwitch(0, ASIOTrue);
    write(pcm(192, 100, 2));  // 64 frames up to the end, 36 from slot 0
    EXPECT_EQ(e->device.ring.write_pos, 36);
    // Switches halves 1, 0, 1, 0, which take frames 64, 128, 192 and 256 on. The last two halves
    // stay in the buffers to be checked, the final one with just 36 frames.
    for (int32_t n = 1; n < 5; ++n) bufferSwitch(n & 1, ASIOTrue);
    expect_frames(1, 0, 192, 64);
    expect_frames(0, 0, 256, 36);
    EXPECT_EQ(out(0, 0, 36), 0) << "an underrun is silent";
    EXPECT_EQ(e->device.played_frames, 292);
}

TEST_F(Engine, MonoToStereoFeedsBothChannelsTheSameSample) {
    settings(0, 1);
    ASSERT_GE(open_stream(*e, 44100, 16, 1), 0);
    write(pcm(0, 64, 1));
    bufferSwitch(0, ASIOTrue);
    for (int32_t f = 0; f < 64; ++f) {
        ASSERT_EQ(out(0, 0, f), sample_value(f, 0)) << f;
        // Channel 1 is compared with channel 0's value; a second channel of its own would be one
        // higher.
        ASSERT_EQ(out(1, 0, f), sample_value(f, 0)) << f;
    }
}

TEST_F(Engine, AGaplessStreamIsCountedFromItsFirstFrameInsideAHalfBuffer) {
    settings(1, 0);
    ASSERT_GE(open_stream(*e, 48000, 16, 2), 0);
    write(pcm(0, 100, 2));
    end_stream(*e, true);
    ASSERT_GE(open_stream(*e, 48000, 16, 2), 0);
    EXPECT_EQ(e->device.carryover_frames, 100);
    // Numbering from 1000 sets the new stream apart from the 100 old frames still queued.
    write(pcm(1000, 100, 2));
    EXPECT_EQ(written_time_query(*e), 2) << "100 frames of the new stream at 48 kHz";

    bufferSwitch(0, ASIOTrue);
    expect_frames(0, 0, 0, 64);
    EXPECT_EQ(e->device.played_frames, 0) << "the old stream's frames are not counted";
    bufferSwitch(1, ASIOTrue);
    expect_frames(1, 0, 64, 36);
    expect_frames(1, 36, 1000, 28);
    // 36 of the 64 frames belonged to the old stream, so 28 count; the next switch adds 64 and
    // gives 92.
    EXPECT_EQ(e->device.played_frames, 28);
    bufferSwitch(0, ASIOTrue);
    EXPECT_EQ(e->device.played_frames, 92);
}

TEST_F(Engine, AResetReopensTheDeviceAndKeepsThePartialFrameInFront) {
    settings(0, 0);
    ASSERT_GE(open_stream(*e, 48000, 16, 2), 0);
    const std::vector<uint8_t> bytes = pcm(0, 6, 2);
    // Four frames and the first sample of the fifth.
    write(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 18));
    EXPECT_EQ(driver.callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr), 1);
    EXPECT_EQ(driver.init_calls, 1) << "a reset is never carried out on the driver's thread";

    // Of the 18 bytes written, the four whole frames are dropped and the 2 bytes of the fifth
    // still occupy the ring.
    EXPECT_EQ(reopen_if_reset_then_writable_bytes(*e), ring_frames * stereo_frame_bytes - 2);
    EXPECT_EQ(driver.init_calls, 2);
    EXPECT_FALSE(e->reset_pending);
    EXPECT_EQ(written_time_query(*e), 0);
    // The rest of the fifth frame and the sixth.
    write(std::vector<uint8_t>(bytes.begin() + 18, bytes.end()));
    // The count runs on across the re-open: 18 bytes before it and 6 after.
    EXPECT_EQ(e->device.written_bytes, 24);
    bufferSwitch(0, ASIOTrue);
    expect_frames(0, 0, 4, 2);
    EXPECT_EQ(out(0, 0, 2), 0);
}

}  // namespace
