// The buffer switch and the driver callbacks against a small fake driver.
#include "device/buffer_switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "asio/host.h"
#include "device/device_state.h"
#include "fake_driver.h"

namespace {

// Calls the driver callbacks directly and checks what they leave in the half buffers, the ring and
// the counters. The callbacks carry no context argument, so the record under test is registered
// through asio_callbacks_for first and unregistered at the end. The switch tests queue ring
// frames, fill one half and compare it with the known ring values. The message tests need no ring
// and build only the record they ask about.
constexpr int32_t buffer_frames = 256;
constexpr int32_t ring_length = 1024;
constexpr int32_t channels = 2;
constexpr int32_t sample_bytes = 2;

// A device record with two Int16LSB channels attached to the callbacks; ring frame k of channel c holds the value c * 10000 + k.
class BufferSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        device.engine_lock = lock_create();
        // bufferSwitch gets only a half index and a flag, so it finds this record through the
        // registration made here.
        asio_callbacks_for(&device);
        asio_use_driver_object(&driver);
        device.asio_buffer_frames = buffer_frames;
        device.ring.frames = ring_length;
        device.ring.read_pos = 0;
        device.ring.fill = 0;
        device.ring.write_pos = 0;
        device.active_channels = channels;
        device.played_frames = 0;
        device.carryover_frames = 0;
        device.last_switch_time = 0;
        device.device_running = false;
        device.output_ready_supported = true;
        for (int32_t c = 0; c < channels; ++c) {
            storage[c].resize(ring_length);
            // Channel 0 holds 0 to 1023 and channel 1 holds 10000 to 11023. The ranges do not
            // overlap, so swapped channels show up, and all values fit in int16_t.
            for (int32_t k = 0; k < ring_length; ++k) storage[c][k] = static_cast<int16_t>(c * 10000 + k);
            rings[c] = ChannelRing{ASIOSTInt16LSB, sample_bytes,
                                   reinterpret_cast<uint8_t*>(storage[c].data()), nullptr};
            for (int32_t h = 0; h < 2; ++h) {
                // 0x5555 is neither silence nor a value in the ring, so an untouched sample
                // differs from both a zeroed and a copied one.
                halves[c][h].assign(buffer_frames, static_cast<int16_t>(0x5555));
                // These are raw pointers into the vectors, so the halves must not be resized after
                // this.
                infos[c].buffers[h] = halves[c][h].data();
            }
        }
        device.channel_rings = rings;
        device.buffer_infos = infos;
    }
    void TearDown() override {
        removeCurrentDriver();
        // Unregister before the lock is destroyed, so that no callback can reach a record whose
        // lock is gone.
        asio_callbacks_for(nullptr);
        lock_destroy(device.engine_lock);
    }
    // Derives write_pos so the three ring fields agree: queue(1014, 256) gives 1270 % 1024 = 246.
    // A full ring has write_pos equal to read_pos, just as an empty one does, so only fill tells
    // them apart.
    void queue(int32_t read_pos, int32_t fill) {
        device.ring.read_pos = read_pos;
        device.ring.fill = fill;
        device.ring.write_pos = (read_pos + fill) % ring_length;
    }
    // Expects half h of every channel to hold ring frames from..from+count-1 (wrapping),
    // then zeroes to the end of the half.
    void expect_half(int32_t h, int32_t from, int32_t count) {
        for (int32_t c = 0; c < channels; ++c) {
            for (int32_t i = 0; i < buffer_frames; ++i) {
                const int16_t expected =
                    i < count ? static_cast<int16_t>(c * 10000 + (from + i) % ring_length) : 0;
                // The assertion ends this helper at the first wrong sample, but the calling test
                // carries on.
                ASSERT_EQ(halves[c][h][i], expected) << "channel " << c << " frame " << i;
            }
        }
    }
    FakeDriver driver;
    DeviceState device;
    std::vector<int16_t> storage[channels];
    std::vector<int16_t> halves[channels][2];
    ChannelRing rings[channels];
    ASIOBufferInfo infos[channels] = {};
};

TEST_F(BufferSwitch, EmptyRingSilencesTheWholeHalfAndCountsNothing) {
    bufferSwitch(1, ASIOTrue);
    expect_half(1, 0, 0);
    EXPECT_EQ(halves[0][0][0], 0x5555) << "the other half is not touched";
    EXPECT_EQ(device.played_frames, 0);
    EXPECT_EQ(device.last_switch_time, 0);
    EXPECT_FALSE(device.device_running);
    // A half of pure silence is still reported to the driver as ready.
    EXPECT_EQ(driver.output_ready_calls, 1);
}

TEST_F(BufferSwitch, PartialFillIsFollowedBySilence) {
    queue(0, 100);
    bufferSwitch(0, ASIOTrue);
    expect_half(0, 0, 100);
    EXPECT_EQ(device.ring.fill, 0);
    EXPECT_EQ(device.ring.read_pos, 100);
    // Only the 100 ring frames count as played, not the 156 frames of silence after them.
    EXPECT_EQ(device.played_frames, 100);
    EXPECT_TRUE(device.device_running);
    EXPECT_GT(device.last_switch_time, 0);
}

TEST_F(BufferSwitch, ReadEndingAtTheRingEndLeavesThePositionAtZero) {
    queue(ring_length - buffer_frames, 300);
    bufferSwitch(0, ASIOTrue);
    expect_half(0, ring_length - buffer_frames, buffer_frames);
    // 768 + 256 = 1024 is one past the last frame, so the position must be stored as 0.
    EXPECT_EQ(device.ring.read_pos, 0);
    EXPECT_EQ(device.ring.fill, 300 - buffer_frames);
}

TEST_F(BufferSwitch, WrappedReadTakesTheEndThenTheStart) {
    queue(ring_length - 10, 256);
    bufferSwitch(1, ASIOTrue);
    expect_half(1, ring_length - 10, buffer_frames);
    // Ten frames come from the end of the ring and 246 from its start.
    EXPECT_EQ(device.ring.read_pos, 246);
    EXPECT_EQ(device.ring.fill, 0);
}

TEST_F(BufferSwitch, CarryoverIsHandedOnBeforeTheNewStreamCounts) {
    queue(0, ring_length);
    device.carryover_frames = 300;
    bufferSwitch(0, ASIOTrue);
    EXPECT_EQ(device.played_frames, 0);
    // All 256 frames belong to the old stream: 300 - 256 = 44 remain.
    EXPECT_EQ(device.carryover_frames, 44);
    bufferSwitch(1, ASIOTrue);
    // 44 - 256 = -212: the half finishes the old stream's 44 frames, and the 212 beyond them are
    // the first to count as played.
    EXPECT_EQ(device.carryover_frames, -212);
    EXPECT_EQ(device.played_frames, 212);
    bufferSwitch(0, ASIOTrue);
    // Once carryover is no longer positive it stands still, and each copied half counts in full.
    EXPECT_EQ(device.carryover_frames, -212);
    EXPECT_EQ(device.played_frames, 212 + 256);
}

TEST_F(BufferSwitch, OutputReadyOnlyWhenTheDriverSupportsIt) {
    device.output_ready_supported = false;
    queue(0, 512);
    bufferSwitch(0, ASIOTrue);
    EXPECT_EQ(driver.output_ready_calls, 0);
}

TEST_F(BufferSwitch, MissingHalfBuffersAreNeverWrittenThrough) {
    // Channel 1 has no buffer for half 0, so both the copy and the direct silence_half call must
    // skip it. Frames are counted once per switch, so channel 0 alone still yields 100.
    infos[1].buffers[0] = nullptr;
    queue(0, 100);
    bufferSwitch(0, ASIOTrue);
    silence_half(device, 0, 0);
    EXPECT_EQ(device.played_frames, 100);
}

TEST_F(BufferSwitch, StopAndSilenceNeverCallsStopUnderTheLock) {
    // This driver's stop waits for a buffer switch that runs on its own thread, as real
    // drivers wait for the switch in flight. Holding device.engine_lock across stop would hang.
    queue(0, ring_length);
    driver.on_stop = [] {
        std::thread in_flight([] { bufferSwitch(0, ASIOTrue); });
        in_flight.join();
    };
    stop_and_silence(device);
    EXPECT_EQ(driver.stop_calls, 1);
    // The switch inside stop ran with a full ring yet left zeroes, so copying has to be turned off
    // before the driver's stop is called.
    expect_half(0, 0, 0);
    expect_half(1, 0, 0);
    // Nothing was copied or counted after the stop began, and a late switch copies nothing.
    EXPECT_EQ(device.played_frames, 0);
    bufferSwitch(1, ASIOTrue);
    expect_half(1, 0, 0);
    EXPECT_EQ(device.ring.fill, ring_length);
    // A start lets the switches copy again.
    start_driver(device);
    EXPECT_EQ(driver.start_calls, 1);
    // The stopped switches consumed nothing, so playback resumes at ring frame 0.
    bufferSwitch(0, ASIOTrue);
    expect_half(0, 0, buffer_frames);
}

TEST(DriverMessages, AnswerTheSelectorTable) {
    std::atomic<int> resets{0};
    DeviceState device;
    device.reset_requested = [](void* owner) { ++*static_cast<std::atomic<int>*>(owner); };
    device.reset_owner = &resets;
    asio_callbacks_for(&device);
    // For kAsioSelectorSupported, value is the selector being asked about and answer is 1 or 0.
    struct Case { int32_t selector, value, answer; bool resets; } cases[] = {
        {kAsioSelectorSupported, 9, 0, false}, {kAsioSelectorSupported, 5, 1, false},
        {kAsioSelectorSupported, 1, 0, false}, {kAsioSelectorSupported, 10, 1, false},
        {kAsioSelectorSupported, 2, 1, false}, {kAsioSelectorSupported, 11, 0, false},
        {kAsioEngineVersion, 0, 2, false},     {kAsioResetRequest, 0, 1, true},
        {kAsioBufferSizeChange, 0, 1, true},   {kAsioResyncRequest, 0, 0, false},
        {kAsioLatenciesChanged, 0, 1, true},   {kAsioSupportsTimeInfo, 0, 0, false},
        {kAsioSupportsTimeCode, 0, 0, false},  {kAsioMMCCommand, 0, 0, false},
        {kAsioSupportsInputMonitor, 0, 1, false}, {0, 0, 0, false}, {99, 0, 0, false}};
    for (const Case& c : cases) {
        // The counter runs on across the cases, so each one checks only its own increase.
        const int before = resets;
        EXPECT_EQ(asioMessage(c.selector, c.value, nullptr, nullptr), c.answer)
            << c.selector << "/" << c.value;
        EXPECT_EQ(resets - before, c.resets ? 1 : 0) << c.selector;
    }
    // The record is a local variable and must be unregistered before it goes out of scope.
    asio_callbacks_for(nullptr);
}

TEST(DriverMessages, CallbacksRecordHoldsAllFour) {
    const ASIOCallbacks* callbacks = asio_callbacks_for(nullptr);
    EXPECT_EQ(callbacks->bufferSwitch, &bufferSwitch);
    EXPECT_EQ(callbacks->asioMessage, &asioMessage);
    EXPECT_NE(callbacks->sampleRateDidChange, nullptr);
    ASSERT_NE(callbacks->bufferSwitchTimeInfo, nullptr);
    // With no record registered and a null time, the call must still return null.
    EXPECT_EQ(callbacks->bufferSwitchTimeInfo(nullptr, 0, ASIOTrue), nullptr);
}

}  // namespace
