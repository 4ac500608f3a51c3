// The sim driver through the host library: its device answers, its buffers and callback
// thread driven by a tiny host, and its WAV recording.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asio/host.h"
#include "asio_test_support.h"
#include "test_wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the tiny host writes: one sample's bytes for switch k, channel c, frame f.
using FillSample = void (*)(int32_t k, int32_t c, int32_t f, uint8_t* sample, int32_t bytes);

// Drives the sim driver as a small host would and checks what comes back. A test opens a sim with
// a settings string, creates output buffers and starts it. The driver then calls
// tiny_buffer_switch, which fills a half with bytes computed from switch, channel and frame, and
// counts itself in and out. The tests wait on those counters, stop, and recompute the same bytes
// to check the WAV file. The callbacks take no context argument, so they reach the current host
// through the global tiny, which has to stay set until the driver is released.
void fill_pattern(int32_t k, int32_t c, int32_t f, uint8_t* sample, int32_t bytes) {
    // The cast keeps the low 8 bits. Switch 1, channel 1, frame 2 starts at 31 + 7 + 6 = 44 and
    // its next byte is 45, so swapped bytes, channels or halves show up.
    for (int32_t b = 0; b < bytes; ++b) sample[b] = uint8_t(k * 31 + c * 7 + f * 3 + b);
}

// A minimal host: fills every output half it is handed, notes what happened, and can close
// the driver from inside a switch the way a reset request does.
struct TinyHost {
    std::vector<ASIOBufferInfo> infos;
    std::vector<int32_t> sample_bytes;
    int32_t frames = 0;
    // The callback thread reads this without a lock, so it is set before ASIOStart.
    FillSample fill = fill_pattern;
    int32_t close_inside_at = -1;
    int32_t lock_inside_at = -1;  // this switch waits for host_lock(), as an engine's would
    // The value before the increment is the switch's number, from 0. When it equals finished, no
    // switch is in flight.
    std::atomic<int32_t> entered{0};
    std::atomic<int32_t> finished{0};
    std::atomic<bool> closed_inside{false};
    // Guards halves and entry_times, which the callback thread grows while a test may read them.
    std::mutex lock;
    std::vector<int32_t> halves;
    std::vector<Clock::time_point> entry_times;
};

TinyHost* tiny = nullptr;

std::mutex& host_lock() {
    static std::mutex lock;
    return lock;
}

void tiny_buffer_switch(int32_t half, ASIOBool /*direct*/) {
    int32_t k = tiny->entered++;
    {
        // Held just for the notes and let go before the switch can block, so it is free while a
        // switch waits for host_lock().
        std::lock_guard<std::mutex> guard(tiny->lock);
        tiny->halves.push_back(half);
        tiny->entry_times.push_back(Clock::now());
    }
    for (size_t c = 0; c < tiny->infos.size(); ++c) {
        auto* out = static_cast<uint8_t*>(tiny->infos[c].buffers[half]);
        int32_t bytes = tiny->sample_bytes[c];
        for (int32_t f = 0; f < tiny->frames; ++f)
            tiny->fill(k, int32_t(c), f, out + size_t(f) * size_t(bytes), bytes);
    }
    // Takes the lock and drops it at once. The half is already filled here but not yet announced
    // through ASIOOutputReady.
    if (k == tiny->lock_inside_at) std::lock_guard<std::mutex> wait_for_host(host_lock());
    ASIOOutputReady();
    // Closes in the order a host uses: stop, dispose, release. For the host library the driver is
    // gone afterwards, yet this code still runs on the driver's thread, so nothing below may touch
    // the buffers.
    if (k == tiny->close_inside_at) {
        ASIOStop();
        ASIODisposeBuffers();
        removeCurrentDriver();
        tiny->closed_inside = true;
    }
    // Counted last, so a test that sees finished equal entered knows that no switch still uses the
    // host.
    tiny->finished++;
}

void tiny_rate_changed(double) {}
int32_t tiny_message(int32_t, int32_t, void*, double*) { return 0; }
ASIOTime* tiny_time_info(ASIOTime*, int32_t, ASIOBool) { return nullptr; }

ASIOCallbacks tiny_callbacks = {tiny_buffer_switch, tiny_rate_changed, tiny_message,
                                tiny_time_info};

class SimDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<TinyHost>();
        tiny = host.get();
    }
    // The order matters: freeing the list releases the driver first, so the registration outlasts
    // the driver loaded from it, and tiny is cleared when the driver has already been stopped or
    // closed.
    void TearDown() override {
        asio_driver_list_free();
        registration.reset();
        tiny = nullptr;
    }

    // Registers one sim with these settings, loads and initialises it.
    void open_sim(const std::string& settings) {
        open_registered_sim(registration, test_key("sim"), "Sim Under Test", settings);
    }

    // The frame count and sample sizes are in place before the driver can call back. The result is
    // returned unchecked, because some tests expect a refusal.
    ASIOError create_outputs(int32_t count, int32_t frames) {
        host->frames = frames;
        describe_outputs(count, host->infos, host->sample_bytes);
        return ASIOCreateBuffers(host->infos.data(), count, frames, &tiny_callbacks);
    }

    // Starts, lets at least switches switches begin, stops, and waits for a switch in flight.
    void run_switches(int32_t switches) {
        ASSERT_EQ(ASIOStart(), ASE_OK);
        // The target is a total since SetUp, not a number for this run: entered is not reset, so a
        // later run passes host->entered plus the extra.
        ASSERT_TRUE(wait_for("the buffer switches", ten_seconds,
                [&] { return host->entered >= switches; }));
        ASSERT_EQ(ASIOStop(), ASE_OK);
        ASSERT_TRUE(wait_for("the switches under way to end", ten_seconds,
                [&] { return host->finished == host->entered; }));
    }

    std::unique_ptr<TinyHost> host;
    std::unique_ptr<RegisteredDrivers> registration;
};

TEST_F(SimDriverTest, AnswersWithTheDeviceOfItsSettings) {
    open_sim("inputs=1;outputs=4;types=16,17,19,99;buffer=256;min=32;max=1024;granularity=32;"
             "latency_in=7;latency_out=300;rates=44100,96000;output_ready=0");
    int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(ASIOGetChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 1);
    EXPECT_EQ(outputs, 4);
    int32_t min = 0, max = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(ASIOGetBufferSize(&min, &max, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(min, 32);
    EXPECT_EQ(max, 1024);
    EXPECT_EQ(preferred, 256);
    EXPECT_EQ(granularity, 32);
    int32_t latency_in = 0, latency_out = 0;
    ASSERT_EQ(ASIOGetLatencies(&latency_in, &latency_out), ASE_OK);
    EXPECT_EQ(latency_in, 7);
    EXPECT_EQ(latency_out, 300);

    // Type 99 has no sample format here, yet the channel reports it as set; creating a buffer for
    // such a channel is what fails.
    const ASIOSampleType expected_types[] = {ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTFloat32LSB, 99};
    for (int32_t c = 0; c < 4; ++c) {
        ASIOChannelInfo channel{c, ASIOFalse, 0, 0, 0, {}};
        ASSERT_EQ(ASIOGetChannelInfo(&channel), ASE_OK);
        EXPECT_EQ(channel.type, expected_types[c]);
        EXPECT_EQ(channel.isActive, ASIOFalse);
    }
    ASIOChannelInfo beyond{4, ASIOFalse, 0, 0, 0, {}};
    EXPECT_NE(ASIOGetChannelInfo(&beyond), ASE_OK);

    double rate = 0;
    ASSERT_EQ(ASIOGetSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(ASIOCanSampleRate(96000.0), ASE_OK);
    EXPECT_NE(ASIOCanSampleRate(48000.0), ASE_OK);
    EXPECT_NE(ASIOSetSampleRate(48000.0), ASE_OK);
    EXPECT_EQ(ASIOSetSampleRate(96000.0), ASE_OK);
    ASSERT_EQ(ASIOGetSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 96000.0);
    EXPECT_EQ(ASIOOutputReady(), ASE_NotPresent);
}

TEST_F(SimDriverTest, RefusesBuffersItCannotMake) {
    open_sim("outputs=3;types=18,18,99;min=32;max=1024");
    EXPECT_EQ(ASIOStart(), ASE_InvalidMode);  // no buffers yet
    EXPECT_EQ(create_outputs(3, 256), ASE_InvalidMode);  // channel 2 has no sample type
    EXPECT_EQ(create_outputs(2, 2048), ASE_InvalidMode);  // above max
    // With three outputs, number 3 does not exist, which counts as a wrong parameter and not as a
    // wrong mode.
    ASIOBufferInfo beyond{ASIOFalse, 3, {nullptr, nullptr}};
    EXPECT_EQ(ASIOCreateBuffers(&beyond, 1, 256, &tiny_callbacks), ASE_InvalidParameter);

    // Works after three refused calls, so a refusal must leave no buffers behind.
    ASSERT_EQ(create_outputs(2, 256), ASE_OK);
    EXPECT_NE(host->infos[0].buffers[0], nullptr);
    EXPECT_NE(host->infos[0].buffers[0], host->infos[0].buffers[1]);
    EXPECT_NE(host->infos[0].buffers[0], host->infos[1].buffers[0]);
    ASIOChannelInfo channel{1, ASIOFalse, 0, 0, 0, {}};
    ASSERT_EQ(ASIOGetChannelInfo(&channel), ASE_OK);
    EXPECT_EQ(channel.isActive, ASIOTrue);
    EXPECT_EQ(create_outputs(2, 256), ASE_InvalidMode);  // already created
    EXPECT_EQ(ASIODisposeBuffers(), ASE_OK);
    EXPECT_EQ(ASIODisposeBuffers(), ASE_InvalidMode);
}

TEST_F(SimDriverTest, SwitchesHalvesAlternatelyAndNoneStartsAfterStop) {
    std::string log = test_file("switches.log");
    // stop_wait=-1 makes the stop wait for the switch in flight without a time limit, so entered
    // is final once ASIOStop returns.
    open_sim("outputs=2;buffer=64;min=16;mode=fast;stop_wait=-1;log=" + log);
    ASSERT_EQ(create_outputs(2, 64), ASE_OK);
    ASSERT_EQ(ASIOStart(), ASE_OK);
    ASSERT_TRUE(wait_for("20 buffer switches", ten_seconds, [&] { return host->entered >= 20; }));
    ASSERT_EQ(ASIOStop(), ASE_OK);
    int32_t at_stop = host->entered;
    EXPECT_EQ(host->finished, at_stop);  // the switch in flight was waited for
    EXPECT_TRUE(holds_throughout("no switch starts after the stop", std::chrono::milliseconds(50),
                                 [&] { return host->entered == at_stop; }));

    // A second run starts again and stops again.
    run_switches(at_stop + 5);
    std::lock_guard<std::mutex> guard(host->lock);
    for (size_t i = 0; i < size_t(at_stop); ++i) ASSERT_EQ(host->halves[i], int32_t(i % 2)) << i;
    EXPECT_GE(count_lines(read_lines(log), "outputReady"), at_stop);
}

TEST_F(SimDriverTest, StopDoesNotDeadlockWithAHostHoldingTheLockItsSwitchNeeds) {
    // stop_wait=20 limits how long the stop waits. This thread holds the lock that switch 2 needs,
    // so a stop without a limit would wait for ever.
    open_sim("outputs=1;buffer=64;min=16;mode=fast;stop_wait=20");
    ASSERT_EQ(create_outputs(1, 64), ASE_OK);
    std::mutex& engine_lock = host_lock();
    std::unique_lock<std::mutex> held(engine_lock);
    host->lock_inside_at = 2;
    ASSERT_EQ(ASIOStart(), ASE_OK);
    // The count cannot pass 3 while switch 2 blocks the callback thread.
    ASSERT_TRUE(wait_for("3 buffer switches", ten_seconds, [&] { return host->entered == 3; }));
    EXPECT_EQ(ASIOStop(), ASE_OK);  // returns although switch 2 cannot finish yet
    held.unlock();
    ASSERT_TRUE(wait_for("3 ended switches", ten_seconds, [&] { return host->finished == 3; }));
    EXPECT_EQ(ASIODisposeBuffers(), ASE_OK);
    EXPECT_EQ(host->entered, 3);
}

TEST_F(SimDriverTest, PacesSwitchesInRealTime) {
    open_sim("outputs=1;buffer=480;rates=48000");  // 10 ms per switch
    ASSERT_EQ(create_outputs(1, 480), ASE_OK);
    Clock::time_point before_start = Clock::now();
    run_switches(6);
    std::lock_guard<std::mutex> guard(host->lock);
    // Switch k never begins before k periods have passed (a busy machine only delays it).
    for (size_t k = 1; k < 6; ++k)
        EXPECT_GE(host->entry_times[k] - before_start, std::chrono::milliseconds(10 * k)) << k;
}

TEST_F(SimDriverTest, ClosingFromInsideASwitchEndsCleanly) {
    std::string log = test_file("inside.log");
    std::string wav = test_file("inside.wav");
    open_sim("outputs=2;types=16;buffer=64;min=16;mode=fast;record=" + wav + ";log=" + log);
    ASSERT_EQ(create_outputs(2, 64), ASE_OK);
    host->close_inside_at = 3;
    ASSERT_EQ(ASIOStart(), ASE_OK);
    ASSERT_TRUE(wait_for("4 ended switches", ten_seconds, [&] { return host->finished == 4; }));
    EXPECT_TRUE(host->closed_inside);
    EXPECT_FALSE(asio_driver_loaded());
    // The callback thread deletes the driver once the switch has returned.
    ASSERT_TRUE(wait_for("the driver object's end in its log", ten_seconds,
            [&] { return count_lines(read_lines(log), "destroyed") == 1; }));
    EXPECT_EQ(host->entered, 4);
    EXPECT_EQ(count_lines(read_lines(log), "Release 0"), 1);
    WavContents recorded = read_wav(wav);
    ASSERT_TRUE(recorded.plain_header);
    EXPECT_EQ(recorded.data.size(), 3u * 64 * 2 * 2);  // switch 3 was closed, not delivered
}

// The device delivers the half that a switch in flight hands over while a stop waits for
// it: the host counts it as played, so the recording must hold it too.
TEST_F(SimDriverTest, AHalfFilledWhileAStopWaitsIsRecorded) {
    std::string log = test_file("stop-waits.log");
    std::string wav = test_file("stop-waits.wav");
    std::remove(log.c_str());  // the sim appends to its log
    open_sim("outputs=1;types=16;buffer=64;min=16;mode=fast;stop_wait=-1;record=" + wav +
             ";log=" + log);
    ASSERT_EQ(create_outputs(1, 64), ASE_OK);
    std::unique_lock<std::mutex> held(host_lock());
    host->lock_inside_at = 2;
    ASSERT_EQ(ASIOStart(), ASE_OK);
    ASSERT_TRUE(wait_for("3 buffer switches", ten_seconds, [&] { return host->entered == 3; }));
    // Runs on its own thread, because the stop waits for switch 2, which waits for the lock held
    // here.
    std::thread stopping([] { ASIOStop(); });
    // The stop logs under the driver's lock and then waits for switch 2.
    const bool stop_under_way = static_cast<bool>(
        wait_for("the stop in the driver's log", ten_seconds,
                 [&] { return count_lines(read_lines(log), "stop") == 1; }));
    // Unlock and join come before the assertion: a failed ASSERT_TRUE returns, and destroying a
    // thread that is still joinable ends the program.
    held.unlock();
    stopping.join();
    ASSERT_TRUE(stop_under_way);
    EXPECT_EQ(host->finished, 3);
    EXPECT_EQ(ASIODisposeBuffers(), ASE_OK);
    WavContents recorded = read_wav(wav);
    ASSERT_TRUE(recorded.plain_header);
    EXPECT_EQ(recorded.data.size(), 3u * 64 * 2) << "switches 0, 1 and 2";
}

struct RecordingCase {
    const char* types;
    int32_t channels;
    // In a WAV header 1 is integer PCM and 3 is IEEE float.
    uint16_t format_tag;
    uint16_t bits;
    // The device takes big-endian samples; WAV data is little-endian, so the file holds their
    // bytes reversed.
    bool msb;
};

class SimRecording : public SimDriverTest, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(SimRecording, RecordsEveryDeliveredHalfInTheDeviceFormat) {
    const RecordingCase& c = GetParam();
    std::string wav = test_file(std::string("types-") + c.types + ".wav");
    open_sim("outputs=" + std::to_string(c.channels) + ";types=" + c.types +
             ";buffer=64;min=16;rates=48000;mode=fast;record=" + wav);
    ASSERT_EQ(create_outputs(c.channels, 64), ASE_OK);
    run_switches(6);
    ASSERT_EQ(ASIODisposeBuffers(), ASE_OK);

    WavContents recorded = read_wav(wav);
    ASSERT_TRUE(recorded.plain_header);
    EXPECT_EQ(recorded.format_tag, c.format_tag);
    EXPECT_EQ(recorded.channels, c.channels);
    EXPECT_EQ(recorded.rate, 48000);
    EXPECT_EQ(recorded.bits, c.bits);
    int32_t bytes = c.bits / 8;
    // Bytes of one recorded half: type 18 with 3 channels gives 64 * 3 * 4 = 768.
    size_t block = size_t(64) * size_t(c.channels) * size_t(bytes);
    size_t blocks = recorded.data.size() / block;
    EXPECT_EQ(recorded.data.size() % block, 0u);
    EXPECT_GE(blocks, 5u);  // switches 0..4 returned before switch 5 began
    EXPECT_LE(blocks, size_t(host->finished.load()));

    const uint8_t* at = recorded.data.data();
    // The recording interleaves the channels frame by frame, so one running pointer walks it. For
    // a big-endian type, byte b is compared with byte bytes - 1 - b: a 24-bit sample with bytes 0,
    // 1, 2 is stored as 2, 1, 0.
    for (size_t k = 0; k < blocks; ++k)
        for (int32_t f = 0; f < 64; ++f)
            for (int32_t ch = 0; ch < c.channels; ++ch, at += bytes) {
                uint8_t expected[8];
                fill_pattern(int32_t(k), ch, f, expected, bytes);
                for (int32_t b = 0; b < bytes; ++b)
                    ASSERT_EQ(at[b], expected[c.msb ? bytes - 1 - b : b])
                        << "switch " << k << " frame " << f << " channel " << ch;
            }
}

INSTANTIATE_TEST_SUITE_P(
    Types, SimRecording,
    ::testing::Values(RecordingCase{"16", 2, 1, 16, false}, RecordingCase{"17", 1, 1, 24, false},
                      RecordingCase{"18", 3, 1, 32, false}, RecordingCase{"19", 2, 3, 32, false},
                      RecordingCase{"20", 1, 3, 64, false}, RecordingCase{"27", 1, 1, 32, false},
                      RecordingCase{"0", 2, 1, 16, true}, RecordingCase{"1", 1, 1, 24, true},
                      RecordingCase{"11", 2, 1, 32, true}, RecordingCase{"4", 1, 3, 64, true}));

// The wrap at 300 keeps the value at 299 * 100 + 63 = 29963 or less, within int16_t. Channel 0 is
// negative and channel 1 positive, so swapped channels show. Switch 2, frame 5 gives 205: -205 as
// an integer and 205 / 65536 as a float.
void fill_mixed(int32_t k, int32_t c, int32_t f, uint8_t* sample, int32_t /*bytes*/) {
    int32_t value = (k % 300) * 100 + f;
    if (c == 0) {
        int16_t v = int16_t(-value);
        std::memcpy(sample, &v, sizeof v);
    } else {
        float v = float(value) / 65536.0f;
        std::memcpy(sample, &v, sizeof v);
    }
}

TEST_F(SimDriverTest, RecordsMixedTypesAsFullScaleDoubles) {
    std::string wav = test_file("mixed.wav");
    // Channel 0 takes 16-bit integers and channel 1 32-bit floats, so the file uses 64-bit floats
    // for both.
    open_sim("outputs=2;types=16,19;buffer=64;min=16;rates=44100;mode=fast;record=" + wav);
    host->fill = fill_mixed;
    ASSERT_EQ(create_outputs(2, 64), ASE_OK);
    run_switches(3);
    removeCurrentDriver();  // Release finishes the file

    WavContents recorded = read_wav(wav);
    ASSERT_TRUE(recorded.plain_header);
    EXPECT_EQ(recorded.format_tag, 3);
    EXPECT_EQ(recorded.bits, 64);
    size_t frames = recorded.data.size() / 16;
    ASSERT_GE(frames, 2u * 64);
    for (size_t frame = 0; frame < frames; ++frame) {
        double left, right;
        std::memcpy(&left, recorded.data.data() + frame * 16, 8);
        std::memcpy(&right, recorded.data.data() + frame * 16 + 8, 8);
        // Rebuilds the value from the position: frame 70 is switch 1, frame 6, so 106.
        int32_t value = int32_t(frame / 64 % 300) * 100 + int32_t(frame % 64);
        // An exact comparison works because dividing these small integers by a power of two loses
        // no bits.
        ASSERT_EQ(left, -value / 32768.0) << frame;
        ASSERT_EQ(right, value / 65536.0) << frame;
    }
}

TEST_F(SimDriverTest, ARateChangeStartsTheNextFile) {
    std::string wav = test_file("rates.wav");
    // The next file takes the first one's name with -2 before the extension.
    std::string second = test_file("rates-2.wav");
    open_sim("outputs=1;types=16;buffer=64;min=16;rates=44100,48000;mode=fast;record=" + wav);
    ASSERT_EQ(create_outputs(1, 64), ASE_OK);
    run_switches(2);
    size_t first_size = read_wav(wav).data.size();
    run_switches(host->entered + 2);  // same rate: the same file goes on
    EXPECT_GT(read_wav(wav).data.size(), first_size);
    // Changed between two runs with the buffers kept, so the new file comes from the rate and not
    // from new buffers.
    ASSERT_EQ(ASIOSetSampleRate(48000.0), ASE_OK);
    run_switches(host->entered + 2);
    ASSERT_EQ(ASIODisposeBuffers(), ASE_OK);

    WavContents one = read_wav(wav);
    WavContents two = read_wav(second);
    ASSERT_TRUE(one.plain_header);
    ASSERT_TRUE(two.plain_header);
    EXPECT_EQ(one.rate, 44100);
    EXPECT_EQ(two.rate, 48000);
    // A half is 64 frames of 2 bytes, 128 bytes, so the two files together must not hold more
    // halves than were filled.
    EXPECT_LE((one.data.size() + two.data.size()) / 128, size_t(host->finished.load()));
}

}  // namespace
