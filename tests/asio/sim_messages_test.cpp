// The sim driver as a hostile but legal device: a first switch made by start itself, driver
// messages from inside createBuffers, from the callback thread and from a thread of its own,
// reports that change with them, hosts that close the driver from inside a message, and
// recordings that leave out silent halves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asio/host.h"
#include "asio_test_support.h"
#include "test_wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using ThreadId = std::thread::id;

// One sample's bytes for switch k, channel c, frame f.
using FillSample = void (*)(int32_t k, int32_t c, int32_t f, uint8_t* sample, int32_t bytes);

// Runs the sim with settings that make it send messages, switch from inside the start call or
// leave silence out of its recording. The host notes switches and messages with their threads
// under a lock, and the tests compare copies of those notes with the settings. The host can also
// close the driver from inside a callback, which a test follows through closed_inside and the
// destroyed line in the sim's log. The callbacks reach the host through host_now, so it has to
// stay set until the driver is released. Run targets are totals, as entered is not reset between
// runs.
void fill_message_pattern(int32_t k, int32_t c, int32_t f, uint8_t* sample, int32_t bytes) {
    // The added 1 makes switch 0, channel 0, frame 0 start with 1, which tells it from an
    // untouched zero buffer.
    for (int32_t b = 0; b < bytes; ++b) sample[b] = uint8_t(k * 31 + c * 7 + f * 3 + b + 1);
}

struct SwitchSeen {
    int32_t half;
    ThreadId thread;
};

struct MessageSeen {
    int32_t selector;
    int32_t value;
    ThreadId thread;
    // This count and the next are read before the host asks the driver anything; equal values mean
    // that no switch was running.
    int32_t switches_entered;
    int32_t switches_finished;
    bool inside_create;
    int32_t preferred;    // what the driver reports while the host handles the message
    int32_t latency_out;
    Clock::time_point when;
};

// A small host that notes every switch and message with its thread, and can close the
// driver from inside either the way a host does on a reset request.
struct MessageHost {
    std::vector<ASIOBufferInfo> infos;
    std::vector<int32_t> sample_bytes;
    int32_t frames = 0;
    // Read by the callback thread without the lock, so it is set before the start.
    FillSample fill = fill_message_pattern;
    int32_t stuck_at = -1;          // this switch waits for stuck_lock() before it fills
    int32_t close_in_switch = -1;   // this switch closes the driver
    bool close_on_message = false;  // the first message closes the driver
    std::atomic<bool> inside_create{false};
    std::atomic<int32_t> entered{0};
    std::atomic<int32_t> finished{0};
    std::atomic<bool> closed_inside{false};
    std::mutex lock;
    std::vector<SwitchSeen> switches;
    std::vector<MessageSeen> messages;
};

MessageHost* host_now = nullptr;

std::mutex& stuck_lock() {
    static std::mutex lock;
    return lock;
}

// Runs while the driver's own code is still further up the stack, so the driver has to outlive
// this call. closed_inside is set last: a test that sees it knows that the three calls have
// returned.
void close_driver_inside() {
    ASIOStop();
    ASIODisposeBuffers();
    removeCurrentDriver();
    host_now->closed_inside = true;
}

void host_buffer_switch(int32_t half, ASIOBool /*direct*/) {
    MessageHost& host = *host_now;
    int32_t k = host.entered++;
    {
        std::lock_guard<std::mutex> guard(host.lock);
        host.switches.push_back({half, std::this_thread::get_id()});
    }
    // Blocks before the half is filled, so once the lock is free the writes below go to buffers
    // that may have been disposed of meanwhile.
    if (k == host.stuck_at) std::lock_guard<std::mutex> wait_for_test(stuck_lock());
    for (size_t c = 0; c < host.infos.size(); ++c) {
        auto* out = static_cast<uint8_t*>(host.infos[c].buffers[half]);
        int32_t bytes = host.sample_bytes[c];
        for (int32_t f = 0; f < host.frames; ++f)
            host.fill(k, int32_t(c), f, out + size_t(f) * size_t(bytes), bytes);
    }
    if (k == host.close_in_switch) close_driver_inside();
    host.finished++;
}

void host_rate_changed(double) {}

int32_t host_message(int32_t selector, int32_t value, void*, double*) {
    MessageHost& host = *host_now;
    MessageSeen seen{selector, value, std::this_thread::get_id(), host.entered, host.finished,
                     host.inside_create, 0, 0, Clock::now()};
    int32_t min = 0, max = 0, granularity = 0, latency_in = 0;
    // Asks the driver from inside its own message, so the driver must be able to answer there,
    // already with the values that belong to this message.
    ASIOGetBufferSize(&min, &max, &seen.preferred, &granularity);
    ASIOGetLatencies(&latency_in, &seen.latency_out);
    // Decided under the lock, so just one message sees itself as the first and closes the driver.
    // The lock is dropped before the close, because the stop can wait for a switch that needs it
    // for its notes.
    bool first;
    {
        std::lock_guard<std::mutex> guard(host.lock);
        host.messages.push_back(seen);
        first = host.messages.size() == 1;
    }
    if (first && host.close_on_message) close_driver_inside();
    // Reached even after the close, so control goes back into a driver that the host has already
    // released.
    return 1;
}

ASIOTime* host_time_info(ASIOTime*, int32_t, ASIOBool) { return nullptr; }

ASIOCallbacks host_callbacks = {host_buffer_switch, host_rate_changed, host_message,
                                host_time_info};

class SimMessages : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<MessageHost>();
        host_now = host.get();
    }
    // Freeing the list releases the driver while host_now is still valid; the registration and the
    // pointer go afterwards.
    void TearDown() override {
        asio_driver_list_free();
        registration.reset();
        host_now = nullptr;
    }

    void open_sim(const std::string& settings) {
        open_registered_sim(registration, test_key("messages"), "Sim Messages", settings);
    }

    // The flag spans just the driver call, so a message sees it set if it arrives before
    // ASIOCreateBuffers returns. The sizes are filled in first for the switches to use.
    ASIOError create_outputs(int32_t count, int32_t frames) {
        host->frames = frames;
        describe_outputs(count, host->infos, host->sample_bytes);
        host->inside_create = true;
        ASIOError result = ASIOCreateBuffers(host->infos.data(), count, frames, &host_callbacks);
        host->inside_create = false;
        return result;
    }

    // Starts, lets the switch count reach at least switches, stops.
    void run_switches(int32_t switches) {
        ASSERT_EQ(ASIOStart(), ASE_OK);
        ASSERT_TRUE(wait_for("the buffer switches", ten_seconds,
                [&] { return host->entered >= switches; }));
        ASSERT_EQ(ASIOStop(), ASE_OK);
        // A stop with a limited wait can return while a switch is still running.
        ASSERT_TRUE(wait_for("the switches under way to end", ten_seconds,
                [&] { return host->finished == host->entered; }));
    }

    // Returns a copy, so a test can walk it while callbacks add more.
    std::vector<MessageSeen> messages_seen() {
        std::lock_guard<std::mutex> guard(host->lock);
        return host->messages;
    }
    std::vector<SwitchSeen> switches_seen() {
        std::lock_guard<std::mutex> guard(host->lock);
        return host->switches;
    }

    std::unique_ptr<MessageHost> host;
    std::unique_ptr<RegisteredDrivers> registration;
    // The thread that builds the fixture is the one that runs the test body.
    const ThreadId test_thread = std::this_thread::get_id();
};

TEST_F(SimMessages, MessagesOfCreateBuffersComeOnTheCallersThreadBeforeItReturns) {
    open_sim("outputs=2;message_in_create=3,6");
    ASSERT_EQ(create_outputs(2, 512), ASE_OK);
    std::vector<MessageSeen> messages = messages_seen();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].selector, kAsioResetRequest);
    EXPECT_EQ(messages[1].selector, kAsioLatenciesChanged);
    for (const MessageSeen& message : messages) {
        EXPECT_TRUE(message.inside_create);
        EXPECT_EQ(message.thread, test_thread);
    }
    // Once per driver object: a second set of buffers brings none.
    ASSERT_EQ(ASIODisposeBuffers(), ASE_OK);
    ASSERT_EQ(create_outputs(2, 512), ASE_OK);
    EXPECT_EQ(messages_seen().size(), 2u);
}

struct ReportCase {
    int32_t selector;
    bool new_values_set;  // after_message_buffer=256, after_message_latency=1024
    // The value argument of the message: the buffer size for a size change, 0 for the other
    // selectors here.
    int32_t value;
    int32_t preferred;
    int32_t latency_out;
};

class SimMessageReports : public SimMessages, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(SimMessageReports, ReportsChangeWhenTheMessageIsSent) {
    const ReportCase& c = GetParam();
    open_sim("outputs=1;buffer=512;latency_out=700;message_in_create=" +
             std::to_string(c.selector) +
             (c.new_values_set ? ";after_message_buffer=256;after_message_latency=1024" : ""));
    int32_t min = 0, max = 0, preferred = 0, granularity = 0, latency_in = 0, latency_out = 0;
    ASSERT_EQ(ASIOGetBufferSize(&min, &max, &preferred, &granularity), ASE_OK);
    ASSERT_EQ(ASIOGetLatencies(&latency_in, &latency_out), ASE_OK);
    EXPECT_EQ(preferred, 512);
    EXPECT_EQ(latency_out, 700);

    ASSERT_EQ(create_outputs(1, 512), ASE_OK);
    std::vector<MessageSeen> messages = messages_seen();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].value, c.value);
    EXPECT_EQ(messages[0].preferred, c.preferred);  // already while the host handles it
    EXPECT_EQ(messages[0].latency_out, c.latency_out);
    ASSERT_EQ(ASIOGetBufferSize(&min, &max, &preferred, &granularity), ASE_OK);
    ASSERT_EQ(ASIOGetLatencies(&latency_in, &latency_out), ASE_OK);
    EXPECT_EQ(preferred, c.preferred);
    EXPECT_EQ(latency_out, c.latency_out);
    // The input latency stays as it was: after_message_latency moves the output figure alone.
    EXPECT_EQ(latency_in, 512);
}

// A size change moves the preferred size, a latency change the output latency, a reset both and a
// resync neither. With no new values set, the size change carries the current 512.
INSTANTIATE_TEST_SUITE_P(
    Selectors, SimMessageReports,
    ::testing::Values(ReportCase{kAsioBufferSizeChange, true, 256, 256, 700},
                      ReportCase{kAsioLatenciesChanged, true, 0, 512, 1024},
                      ReportCase{kAsioResetRequest, true, 0, 256, 1024},
                      ReportCase{kAsioResyncRequest, true, 0, 512, 700},
                      ReportCase{kAsioBufferSizeChange, false, 512, 512, 700}));

TEST_F(SimMessages, MessagesAfterSwitchesComeOnTheCallbackThreadOnce) {
    // The pairs are count:selector and stand out of order, so the message due after 2 switches has
    // to overtake the one due after 5.
    open_sim("outputs=1;buffer=64;min=16;mode=fast;stop_wait=-1;message_after=5:6,2:3");
    ASSERT_EQ(create_outputs(1, 64), ASE_OK);
    run_switches(8);
    run_switches(host->entered + 8);  // a second run sends them again no more

    std::vector<MessageSeen> messages = messages_seen();
    std::vector<SwitchSeen> switches = switches_seen();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].selector, kAsioResetRequest);
    // Sent between switches: two have ended and the third has not begun.
    EXPECT_EQ(messages[0].switches_entered, 2);
    EXPECT_EQ(messages[0].switches_finished, 2);
    EXPECT_EQ(messages[1].selector, kAsioLatenciesChanged);
    EXPECT_EQ(messages[1].switches_entered, 5);
    EXPECT_EQ(messages[1].switches_finished, 5);
    for (const MessageSeen& message : messages) {
        EXPECT_EQ(message.thread, switches[0].thread);
        EXPECT_NE(message.thread, test_thread);
    }
}

TEST_F(SimMessages, MessagesOfTheDriversOwnThreadComeInTimeOrderAfterStart) {
    // The pairs are milliseconds:selector, again out of order: selector 3 is due at 10 ms and
    // selector 6 at 40 ms.
    open_sim("outputs=1;buffer=480;rates=48000;message_thread=40:6,10:3");  // 10 ms switches
    ASSERT_EQ(create_outputs(1, 480), ASE_OK);
    Clock::time_point before_start = Clock::now();
    ASSERT_EQ(ASIOStart(), ASE_OK);
    ASSERT_TRUE(wait_for("both messages", ten_seconds,
            [&] { return messages_seen().size() == 2; }));
    ASSERT_EQ(ASIOStop(), ASE_OK);

    std::vector<MessageSeen> messages = messages_seen();
    EXPECT_EQ(messages[0].selector, kAsioResetRequest);
    EXPECT_EQ(messages[1].selector, kAsioLatenciesChanged);
    EXPECT_GE(messages[0].when - before_start, std::chrono::milliseconds(10));
    EXPECT_GE(messages[1].when - before_start, std::chrono::milliseconds(40));
    EXPECT_EQ(messages[0].thread, messages[1].thread);
    EXPECT_NE(messages[0].thread, test_thread);
    for (const SwitchSeen& each : switches_seen()) EXPECT_NE(messages[0].thread, each.thread);
}

TEST_F(SimMessages, AMessageThreadStillWaitingEndsWithTheDriver) {
    std::string log = test_file("waiting-message.log");
    // 600000 ms is ten minutes, far beyond the ten seconds waited below, so the release has to end
    // the thread early instead of waiting the delay out.
    open_sim("outputs=1;buffer=64;min=16;message_thread=600000:3;log=" + log);
    ASSERT_EQ(create_outputs(1, 64), ASE_OK);
    run_switches(2);
    removeCurrentDriver();
    EXPECT_TRUE(wait_for("the driver object's end in its log", ten_seconds,
            [&] { return count_lines(read_lines(log), "destroyed") == 1; }));
    EXPECT_TRUE(messages_seen().empty());
}

TEST_F(SimMessages, StartMakesTheFirstSwitchOnTheCallersThread) {
    std::string wav = test_file("start-switch.wav");
    open_sim("outputs=2;types=16;buffer=480;rates=48000;start_switch=1;record=" + wav);
    ASSERT_EQ(create_outputs(2, 480), ASE_OK);
    ASSERT_EQ(ASIOStart(), ASE_OK);
    // Checked without a wait, as the switch is made before ASIOStart returns.
    EXPECT_GE(host->entered, 1);
    ASSERT_TRUE(wait_for("4 buffer switches", ten_seconds, [&] { return host->entered >= 4; }));
    ASSERT_EQ(ASIOStop(), ASE_OK);
    ASSERT_TRUE(wait_for("the switches under way to end", ten_seconds,
            [&] { return host->finished == host->entered; }));
    ASSERT_EQ(ASIODisposeBuffers(), ASE_OK);

    std::vector<SwitchSeen> switches = switches_seen();
    ASSERT_GE(switches.size(), 4u);
    EXPECT_EQ(switches[0].thread, test_thread);
    // The halves go on alternating when the work passes from the caller's thread to the callback
    // thread.
    for (size_t k = 0; k < switches.size(); ++k) {
        EXPECT_EQ(switches[k].half, int32_t(k % 2)) << k;
        if (k > 0) {
            EXPECT_EQ(switches[k].thread, switches[1].thread) << k;
        }
    }
    EXPECT_NE(switches[1].thread, test_thread);

    // The start switch's half is the recording's first.
    WavContents recorded = read_wav(wav);
    ASSERT_TRUE(recorded.plain_header);
    // Three halves of 480 frames, 2 channels and 2 bytes are 5760 bytes; the last switch before
    // the stop may be missing from the file.
    ASSERT_GE(recorded.data.size(), 3u * 480 * 2 * 2);
    for (int32_t f = 0; f < 480; ++f)
        for (int32_t c = 0; c < 2; ++c) {
            uint8_t expected[2];
            fill_message_pattern(0, c, f, expected, 2);
            ASSERT_EQ(std::memcmp(recorded.data.data() + (f * 2 + c) * 2, expected, 2), 0) << f;
        }
}

struct CloseCase {
    const char* name;
    const char* settings;
    bool on_message;
    int32_t in_switch;
    // False when the close comes during creation, as no driver is left to start.
    bool starts;
    int32_t switches;  // how many switches the host saw in all; -1: any number
};

class SimClosingInside : public SimMessages, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(SimClosingInside, ClosingFromInsideEndsTheDriverCleanly) {
    const CloseCase& c = GetParam();
    // Each case has its own log, so the single destroyed and Release 0 lines belong to it.
    std::string log = test_file(std::string("closing-") + c.name + ".log");
    open_sim(std::string("outputs=2;buffer=64;min=16;mode=fast;") + c.settings + ";log=" + log);
    // Set before the buffers are made, because the message can come from inside that call.
    host->close_on_message = c.on_message;
    host->close_in_switch = c.in_switch;
    // Creation reports success even when the host closes the driver during it.
    ASSERT_EQ(create_outputs(2, 64), ASE_OK);
    if (c.starts) {
        ASSERT_EQ(ASIOStart(), ASE_OK);
    }
    ASSERT_TRUE(wait_for("the close inside the callback", ten_seconds,
            [&] { return host->closed_inside.load(); }));
    ASSERT_TRUE(wait_for("the driver object's end in its log", ten_seconds,
            [&] { return count_lines(read_lines(log), "destroyed") == 1; }));
    EXPECT_FALSE(asio_driver_loaded());
    int32_t at_close = host->entered;
    EXPECT_TRUE(holds_throughout("no switch after the close", std::chrono::milliseconds(50),
                                 [&] { return host->entered == at_close; }));
    EXPECT_EQ(host->finished, at_close);
    if (c.switches >= 0) {
        EXPECT_EQ(at_close, c.switches);
    }
    EXPECT_EQ(count_lines(read_lines(log), "Release 0"), 1);
}

// A message during creation leaves 0 switches, one after 3 switches leaves 3, and closing in
// switch 0 leaves 1. The driver's own thread sends its message at a moment that varies against the
// switches, so that count is left open.
INSTANTIATE_TEST_SUITE_P(
    Where, SimClosingInside,
    ::testing::Values(CloseCase{"create", "message_in_create=3", true, -1, false, 0},
                      CloseCase{"callback", "message_after=3:3", true, -1, true, 3},
                      CloseCase{"own-thread", "message_thread=0:3;stop_wait=-1", true, -1, true,
                                -1},
                      CloseCase{"start-switch", "start_switch=1", false, 0, true, 1}),
    [](const ::testing::TestParamInfo<CloseCase>& info) {
        // Test names take letters, digits and underscores, so own-thread becomes own_thread.
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

TEST_F(SimMessages, DisposingInsideAMessageDoesNotWaitForASwitchStuckInTheHost) {
    std::string log = test_file("stuck.log");
    // stop_wait=20 lets the stop give up on the stuck switch, and the message is due once four
    // switches have finished.
    open_sim("outputs=2;buffer=64;min=16;mode=fast;stop_wait=20;message_after=4:3;log=" + log);
    ASSERT_EQ(create_outputs(2, 64), ASE_OK);
    host->stuck_at = 2;
    host->close_on_message = true;
    std::unique_lock<std::mutex> held(stuck_lock());
    ASSERT_EQ(ASIOStart(), ASE_OK);
    ASSERT_TRUE(wait_for("3 buffer switches", ten_seconds, [&] { return host->entered == 3; }));
    ASSERT_EQ(ASIOStop(), ASE_OK);  // gives switch 2 up after stop_wait
    // The second run begins while the first run's callback thread still sits in switch 2.
    ASSERT_EQ(ASIOStart(), ASE_OK);
    // Switches 3 and 4 complete the four; the message closes the driver on the new
    // callback thread while switch 2 still waits for the lock held here.
    ASSERT_TRUE(wait_for("the close inside the callback", ten_seconds,
            [&] { return host->closed_inside.load(); }));
    held.unlock();
    // Switch 2 now fills its half: the disposed buffers must still be there.
    ASSERT_TRUE(wait_for("the switches under way to end", ten_seconds,
            [&] { return host->finished == host->entered; }));
    ASSERT_TRUE(wait_for("the driver object's end in its log", ten_seconds,
            [&] { return count_lines(read_lines(log), "destroyed") == 1; }));
    // Switches 0 to 2 belong to the first run, 3 and 4 to the second. The four that finished
    // before the message are 0, 1, 3 and 4.
    EXPECT_EQ(host->entered, 5);
}

// Switches 1, 4, 7, ... are silent; 2, 5, 8, ... hold a single non-zero byte.
void fill_with_silences(int32_t k, int32_t c, int32_t f, uint8_t* sample, int32_t bytes) {
    std::memset(sample, 0, size_t(bytes));
    if (k % 3 == 0) fill_message_pattern(k, c, f, sample, bytes);
    // 1 + k % 255 lies between 1 and 255, so it is not 0. It sits in the last byte of the last
    // frame of the last channel, so a search for silence that ends early would drop this half.
    if (k % 3 == 2 && c == 1 && f == 63) sample[bytes - 1] = uint8_t(1 + k % 255);
}

class SimSkipSilence : public SimMessages, public ::testing::WithParamInterface<bool> {};

TEST_P(SimSkipSilence, RecordingLeavesOutAllZeroHalvesOnlyWhenAsked) {
    bool skip = GetParam();
    std::string wav = test_file(std::string("silence-") + (skip ? "skipped" : "kept") + ".wav");
    open_sim(std::string("outputs=2;types=18;buffer=64;min=16;mode=fast;stop_wait=-1;") +
             "record_skip_silence=" + (skip ? "1" : "0") + ";record=" + wav);
    host->fill = fill_with_silences;
    ASSERT_EQ(create_outputs(2, 64), ASE_OK);
    run_switches(9);
    ASSERT_EQ(ASIODisposeBuffers(), ASE_OK);

    std::vector<int32_t> expected;  // the switches whose halves the file should hold, in order
    // With skipping on, switches 0 to 8 leave 0, 2, 3, 5, 6 and 8.
    for (int32_t k = 0; k < host->finished; ++k)
        if (!skip || k % 3 != 1) expected.push_back(k);
    WavContents recorded = read_wav(wav);
    ASSERT_TRUE(recorded.plain_header);
    const size_t block = 64 * 2 * 4;
    size_t blocks = recorded.data.size() / block;
    ASSERT_EQ(recorded.data.size() % block, 0u);
    // The switch in flight at stop is not recorded.
    ASSERT_GE(blocks + 1, expected.size());
    // More blocks than this would mean that a silent half was kept or a half written twice.
    ASSERT_LE(blocks, expected.size());
    for (size_t b = 0; b < blocks; ++b)
        for (int32_t f = 0; f < 64; ++f)
            for (int32_t c = 0; c < 2; ++c) {
                uint8_t sample[4];
                fill_with_silences(expected[b], c, f, sample, 4);
                ASSERT_EQ(std::memcmp(recorded.data.data() + b * block + size_t(f * 2 + c) * 4,
                                      sample, 4),
                          0)
                    << "block " << b << " frame " << f << " channel " << c;
            }
}

INSTANTIATE_TEST_SUITE_P(Skip, SimSkipSilence, ::testing::Bool());

}  // namespace
