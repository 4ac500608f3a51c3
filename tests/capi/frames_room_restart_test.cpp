// What an output plug-in needs beyond the stream itself, through the shared library: the
// stream's clock in frames, what a device takes before an open, the room signal that wakes
// a waiter (and poll()), and the restart that carries a stream over a crashed driver.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "pcm_pattern.h"
#include "program_path.h"
#include "sim_registration.h"
#include "test_folder.h"
#include "wav_reader.h"
#include "zorvalin/client.h"

namespace {

const std::string server_path = program_path(ZORVALIN_SERVER_NAME);
constexpr int32_t rate = 44100;
constexpr int32_t channels = 2;
constexpr int32_t frame_bytes = 4;  // 16-bit stereo
constexpr int32_t int32_lsb = 18;   // the sim's default output type

void register_sims(const std::vector<std::pair<std::string, std::string>>& sims) {
    std::vector<SimRegistration> registrations;
    for (const auto& [description, settings] : sims) {
        registrations.push_back({"frames-sim-" + std::to_string(registrations.size()), description, settings});
    }
    ASSERT_TRUE(register_only(registrations));
}

struct Client {
    ZorvalinClient* handle = nullptr;
    explicit Client(ZorvalinSettings settings = {}) {
        ZorvalinStartFailure failure{};
        handle = zorvalin_start(server_path.c_str(), 20000, nullptr, &failure);
        EXPECT_NE(handle, nullptr) << "start failed, reason " << failure.reason;
        if (handle != nullptr) {
            EXPECT_EQ(zorvalin_store_settings(handle, &settings), 0);
        }
    }
    ~Client() {
        if (handle != nullptr) {
            EXPECT_EQ(zorvalin_quit(handle, 10000), 0);
        }
    }
    operator ZorvalinClient*() const { return handle; }
};

ZorvalinStreamClock clock_of(ZorvalinClient* client) {
    ZorvalinStreamClock clock{};
    EXPECT_EQ(zorvalin_stream_clock(client, &clock), 0);
    return clock;
}

// Writes frames first .. first + count - 1 of the 16-bit pattern, paced on the room.
void write_pattern(ZorvalinClient* client, int64_t first, int64_t count) {
    const std::vector<uint8_t> pcm = pattern_pcm(Feed::s16, channels, first, count);
    size_t done = 0;
    while (done < pcm.size()) {
        const int32_t room = zorvalin_wait_writable(client, 4096, 5000);
        ASSERT_GE(room, 0) << "wait answered " << room;
        const int32_t bytes = static_cast<int32_t>(std::min<size_t>(pcm.size() - done, room / frame_bytes * frame_bytes));
        ASSERT_EQ(zorvalin_write(client, pcm.data() + done, bytes), 0);
        done += static_cast<size_t>(bytes);
    }
}

// Writes frames from first on until the rings are full; answers the frame after the last.
int64_t fill_rings(ZorvalinClient* client, int64_t first) {
    const int32_t room = zorvalin_writable_bytes(client);
    EXPECT_GE(room, 0);
    const int64_t frames = room / frame_bytes;
    const std::vector<uint8_t> pcm = pattern_pcm(Feed::s16, channels, first, frames);
    EXPECT_EQ(zorvalin_write(client, pcm.data(), static_cast<int32_t>(pcm.size())), 0);
    return first + frames;
}

TEST(DeviceInfo, TellsWhatEachDriverTakesBeforeAnyOpen) {
    register_sims({{"Four Outputs", "outputs=4;inputs=2;types=19;buffer=256;min=64;max=2048;"
                                    "granularity=-1;latency_out=300;rates=48000,96000,44100"},
                   {"Refuses", "init=fail;init_error=The cable is out"},
                   {"No Outputs", "outputs=0"}});
    Client client;
    ASSERT_NE(client.handle, nullptr);
    ZorvalinDeviceInfo info{};
    ASSERT_EQ(zorvalin_device_info(client, 0, &info), 0);
    EXPECT_EQ(info.reason, ZORVALIN_OPEN_OK);
    EXPECT_EQ(info.outputs, 4);
    EXPECT_EQ(info.inputs, 2);
    EXPECT_EQ(info.output_sample_type, 19);
    EXPECT_EQ(info.buffer_min_frames, 64);
    EXPECT_EQ(info.buffer_max_frames, 2048);
    EXPECT_EQ(info.buffer_preferred_frames, 256);
    EXPECT_EQ(info.buffer_granularity, -1);
    EXPECT_EQ(info.output_latency_frames, 300);
    EXPECT_EQ(info.current_rate, 48000);
    ASSERT_EQ(info.rate_count, 3);
    EXPECT_EQ(info.rates[0], 44100);
    EXPECT_EQ(info.rates[1], 48000);
    EXPECT_EQ(info.rates[2], 96000);
    EXPECT_STREQ(info.driver_name, "Four Outputs");

    const struct {
        int32_t index;
        int32_t reason;
        const char* message;
    } refusals[] = {{1, ZORVALIN_OPEN_DRIVER_NOT_STARTED, "The cable is out"},
                    {2, ZORVALIN_OPEN_DEVICE_UNUSABLE, ""},
                    {3, ZORVALIN_OPEN_NO_DRIVER, ""},
                    {-1, ZORVALIN_OPEN_NO_DRIVER, ""}};
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.index);
        ASSERT_EQ(zorvalin_device_info(client, r.index, &info), 0);
        EXPECT_EQ(info.reason, r.reason);
        EXPECT_STREQ(info.driver_message, r.message);
    }
    // Asking loaded and released the drivers: the first one still opens and plays.
    EXPECT_GE(zorvalin_open_stream(client, 44100, 16, 2), 0);
    EXPECT_EQ(zorvalin_device_info(nullptr, 0, &info), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_device_info(client, 0, nullptr), ZORVALIN_BAD_ARGUMENT);
}

TEST(DeviceInfo, AnOpenDeviceIsAskedAsItPlaysAndAnotherDriverIsBusy) {
    const std::string render = test_file("asked-while-playing.wav");
    register_sims({{"Playing", "outputs=2;buffer=512;mode=realtime;record_skip_silence=1;record=" + render},
                   {"Other", "outputs=8"}});
    {
        Client client;
        ASSERT_NE(client.handle, nullptr);
        ASSERT_GE(zorvalin_open_stream(client, rate, 16, channels), 0);
        write_pattern(client, 0, rate / 2);
        ZorvalinDeviceInfo info{};
        ASSERT_EQ(zorvalin_device_info(client, 0, &info), 0);
        EXPECT_EQ(info.reason, ZORVALIN_OPEN_OK);
        EXPECT_EQ(info.outputs, 2);
        EXPECT_EQ(info.current_rate, rate);
        ASSERT_EQ(zorvalin_device_info(client, 1, &info), 0);
        EXPECT_EQ(info.reason, ZORVALIN_DEVICE_BUSY);
        write_pattern(client, rate / 2, rate / 2);
        ASSERT_EQ(zorvalin_drain(client, 10000), 0);
    }
    // The question did not disturb the stream: every frame, in order.
    const WavContents recorded = read_wav(render);
    ASSERT_TRUE(recorded.ok);
    const std::vector<double> heard = without_silent_frames(recorded.samples, channels);
    ASSERT_EQ(heard.size(), static_cast<size_t>(rate * channels));
    for (int64_t f = 0; f < rate; ++f) {
        ASSERT_EQ(heard[static_cast<size_t>(f * channels)], expected_device_value(Feed::s16, int32_lsb, f, 0)) << f;
    }
}

TEST(StreamClock, CountsFramesOfTheStreamAtOneInstant) {
    register_sims({{"Clock Sim", "outputs=2;buffer=256;mode=realtime;rates=44100,48000"}});
    ZorvalinSettings direct{};
    direct.buffer_depth = 20;  // rings of half a second: the device plays on while it is asked
    ZorvalinSettings resampling = direct;
    resampling.resample_enabled = 1;
    resampling.resample_rate = 48000;
    resampling.resample_quality = 1;
    struct Case {
        const char* name;
        ZorvalinSettings settings;
        int32_t device_rate;
    };
    for (const Case& c : {Case{"direct", direct, rate}, Case{"resampled", resampling, 48000}}) {
        SCOPED_TRACE(c.name);
        Client client(c.settings);
        ASSERT_NE(client.handle, nullptr);
        ZorvalinStreamClock clock = clock_of(client);
        EXPECT_EQ(clock.state, 0);
        EXPECT_EQ(clock.stream_rate, 0);
        EXPECT_EQ(clock.written_frames, 0);

        ASSERT_GE(zorvalin_open_stream(client, rate, 16, channels), 0);
        write_pattern(client, 0, rate);  // a second
        // Read as often as an A/V clock reads it, the position never goes back.
        int64_t last = clock_of(client).played_frames;
        for (int k = 0; k < 100; ++k) {
            const int64_t now = clock_of(client).played_frames;
            ASSERT_GE(now, last) << "read " << k;
            last = now;
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
        clock = clock_of(client);
        EXPECT_EQ(clock.stream_rate, rate);
        EXPECT_EQ(clock.device_rate, c.device_rate);
        EXPECT_EQ(clock.written_frames, rate);
        EXPECT_EQ(clock.queued_frames, clock.written_frames - clock.played_frames);
        EXPECT_GT(clock.played_frames, 0) << "the device has been playing for a while";
        EXPECT_GT(clock.queued_frames, 0);
        EXPECT_TRUE(clock.state & ZORVALIN_CLOCK_STREAM_OPEN);
        EXPECT_TRUE(clock.state & ZORVALIN_CLOCK_RUNNING);
        // The position moves with the device, the written count does not.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const ZorvalinStreamClock later = clock_of(client);
        EXPECT_GT(later.played_frames, clock.played_frames);
        EXPECT_EQ(later.written_frames, clock.written_frames);
        // A seek starts both counts at its position.
        ASSERT_EQ(zorvalin_seek(client, 2000), 0);
        clock = clock_of(client);
        EXPECT_EQ(clock.written_frames, 2 * rate);
        EXPECT_LE(clock.played_frames, 2 * rate);
        ASSERT_EQ(zorvalin_pause(client, 1), 0);
        EXPECT_TRUE(clock_of(client).state & ZORVALIN_CLOCK_PAUSED);
        // With everything played, nothing is queued.
        ASSERT_EQ(zorvalin_pause(client, 0), 1);
        write_pattern(client, 0, rate / 4);
        ASSERT_EQ(zorvalin_drain(client, 10000), 0);
        clock = clock_of(client);
        EXPECT_EQ(clock.written_frames, 2 * rate + rate / 4);
        EXPECT_LE(clock.queued_frames, 1);
    }
}

TEST(RoomSignal, WaitsWakeOnRoomPauseAndPoll) {
    register_sims({{"Room Sim", "outputs=2;buffer=256;mode=realtime;rates=44100"}});
    ZorvalinSettings settings{};
    settings.buffer_depth = 40;  // rings of 0.93 s: a quarter of them takes 0.23 s to play
    Client client(settings);
    ASSERT_NE(client.handle, nullptr);
    ASSERT_GE(zorvalin_open_stream(client, rate, 16, channels), 0);
    const int32_t fd = zorvalin_writable_poll_fd(client);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zorvalin_writable_poll_fd(client), fd) << "one descriptor per handle";

    // Fill the rings, then arm for a quarter of them: the descriptor turns readable once
    // the device has played that much, and the room is there then.
    write_pattern(client, 0, rate / 4);
    int64_t next = fill_rings(client, rate / 4);
    const int32_t ring_bytes = (40 + 1) * 256 * 4 * frame_bytes;
    const int32_t room = zorvalin_arm_writable(client, ring_bytes / 4);
    ASSERT_GE(room, 0);
    ASSERT_LT(room, ring_bytes / 4) << "the rings were to be nearly full";
    pollfd entry{fd, POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 5000), 1) << "no wake-up for the room";
    EXPECT_GE(zorvalin_writable_bytes(client), ring_bytes / 4);

    // A pause wakes a waiter on another thread, which answers that it is paused (should the
    // room come first on a busy machine, it asks again).
    next = fill_rings(client, next);
    std::atomic<int32_t> answer{1};
    std::thread waiter([&] {
        do {
            answer = zorvalin_wait_writable(client, ring_bytes, 30000);
        } while (answer.load() >= ring_bytes / 4);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(zorvalin_pause(client, 1), 0);
    waiter.join();
    EXPECT_EQ(answer.load(), ZORVALIN_PAUSED);
    EXPECT_EQ(zorvalin_wait_writable(client, 4, 30000), ZORVALIN_PAUSED) << "a paused wait answers at once";
    EXPECT_EQ(zorvalin_arm_writable(client, 4), ZORVALIN_PAUSED);
    ASSERT_EQ(zorvalin_pause(client, 0), 1);
    EXPECT_GE(zorvalin_wait_writable(client, 4, 30000), 4);
    EXPECT_EQ(zorvalin_writable_poll_fd(nullptr), -1);
}

// A feeding loop of one exchange per refill: the write answers the room left and arms the
// signal, the sleep on the signal ends when the room is there or another thread wakes it.
TEST(RoomSignal, AWriteArmsTheSignalForTheNextOne) {
    register_sims({{"Room Sim", "outputs=2;buffer=256;mode=realtime;rates=44100"}});
    ZorvalinSettings settings{};
    settings.buffer_depth = 40;
    Client client(settings);
    ASSERT_NE(client.handle, nullptr);
    const std::vector<uint8_t> none;
    EXPECT_EQ(zorvalin_write_and_arm(client, none.data(), 0, 4), ZORVALIN_NO_STREAM);
    ASSERT_GE(zorvalin_open_stream(client, rate, 16, channels), 0);
    const int32_t ring_bytes = (40 + 1) * 256 * 4 * frame_bytes;
    int32_t room = zorvalin_writable_bytes(client);
    ASSERT_EQ(room, ring_bytes);
    // Fill the rings in one write: the answer is the room left, and the signal is armed.
    const std::vector<uint8_t> pcm = pattern_pcm(Feed::s16, channels, 0, room / frame_bytes);
    room = zorvalin_write_and_arm(client, pcm.data(), static_cast<int32_t>(pcm.size()), ring_bytes / 4);
    ASSERT_GE(room, 0);
    EXPECT_LT(room, ring_bytes / 4);
    ASSERT_EQ(zorvalin_wait_room_signal(client, 5000), 1) << "the room signal did not come";
    EXPECT_GE(zorvalin_writable_bytes(client), ring_bytes / 4);
    // Nothing armed now: a sleep ends when its time runs out, or when another thread wakes it.
    EXPECT_EQ(zorvalin_wait_room_signal(client, 50), 0);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        zorvalin_wake_room_waiter(client);
    });
    EXPECT_EQ(zorvalin_wait_room_signal(client, 30000), 1);
    waker.join();
    EXPECT_EQ(zorvalin_write_and_arm(client, nullptr, 4, 4), ZORVALIN_BAD_ARGUMENT);
}

// The sim crashes inside its 40th buffer switch, once; the library restarts the server and
// the stream goes on from the frame written last, without a call failing.
TEST(Restart, AStreamGoesOnThroughADriverCrash) {
    const std::string render = test_file("restarted.wav");
    const std::string once = test_file("crashed-once");
    register_sims({{"Crashing Sim", "outputs=2;buffer=256;mode=realtime;rates=44100;crash=switch:40;crash_once=" +
                                        once + ";record_skip_silence=1;record=" + render}});
    Client client;
    ASSERT_NE(client.handle, nullptr);
    const uint32_t first_server = zorvalin_server_process_id(client);
    ASSERT_EQ(zorvalin_set_restart(client, 3, 60000), 0);
    ASSERT_GE(zorvalin_open_stream(client, rate, 16, channels), 0);
    // A player's clock asks all the while on another thread, as an A/V sync does, and is
    // never told that the server is gone, whichever thread finds it gone first.
    std::atomic<bool> playing{true};
    std::atomic<int32_t> clock_failures{0};
    std::thread clock_reader([&] {
        while (playing) {
            ZorvalinStreamClock clock{};
            if (zorvalin_stream_clock(client, &clock) != 0) clock_failures += 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // An odd first write leaves a partial frame, which the fresh server must be given too.
    const std::vector<uint8_t> first = pattern_pcm(Feed::s16, channels, 0, 1);
    ASSERT_EQ(zorvalin_write(client, first.data(), 3), 0);
    ASSERT_EQ(zorvalin_write(client, first.data() + 3, 1), 0);
    write_pattern(client, 1, 2 * rate);  // 40 switches of 256 frames come within 0.25 s
    ASSERT_EQ(zorvalin_drain(client, 10000), 0);
    playing = false;
    clock_reader.join();
    EXPECT_EQ(clock_failures.load(), 0);

    ZorvalinRestartInfo info{};
    ASSERT_EQ(zorvalin_restart_info(client, &info), 0);
    EXPECT_EQ(info.restarts, 1);
    EXPECT_EQ(info.gave_up, 0);
    EXPECT_EQ(info.stream_reopened, 1);
    EXPECT_NE(info.last_exit_code, 0);
    EXPECT_NE(zorvalin_server_process_id(client), first_server);
    ASSERT_GT(info.resumed_at_frame, 0);
    ASSERT_LT(info.resumed_at_frame, 2 * rate);
    // The fresh server's count goes on from the millisecond the stream was at.
    EXPECT_NEAR(clock_of(client).written_frames, 2 * rate + 1, rate / 1000);
    EXPECT_EQ(zorvalin_quit(client.handle, 10000), 0);
    client.handle = nullptr;

    // The fresh server's recording: from the frame the stream resumed at, every frame.
    const WavContents recorded = read_wav(render);
    ASSERT_TRUE(recorded.ok);
    const std::vector<double> heard = without_silent_frames(recorded.samples, channels);
    const int64_t frames = static_cast<int64_t>(heard.size()) / channels;
    ASSERT_EQ(frames, 2 * rate + 1 - info.resumed_at_frame);
    for (int64_t f = 0; f < frames; ++f) {
        for (int32_t ch = 0; ch < channels; ++ch) {
            ASSERT_EQ(heard[static_cast<size_t>(f * channels + ch)],
                      expected_device_value(Feed::s16, int32_lsb, info.resumed_at_frame + f, ch))
                << "frame " << f << " channel " << ch;
        }
    }
}

TEST(Restart, TheRoomSignalComesFromTheFreshServer) {
    const std::string once = test_file("crashed-once-room");
    register_sims({{"Crashing Sim", "outputs=2;buffer=256;mode=realtime;rates=44100;crash=switch:40;crash_once=" + once}});
    ZorvalinSettings settings{};
    settings.buffer_depth = 20;
    Client client(settings);
    ASSERT_NE(client.handle, nullptr);
    ASSERT_EQ(zorvalin_set_restart(client, 3, 60000), 0);
    const int32_t room_fd = zorvalin_writable_poll_fd(client);
    ASSERT_GE(room_fd, 0);
    ASSERT_GE(zorvalin_open_stream(client, rate, 16, channels), 0);
    ZorvalinRestartInfo info{};
    int64_t next = 0;
    for (int k = 0; k < 200 && info.restarts == 0; ++k) {
        write_pattern(client, next, rate / 10);
        next += rate / 10;
        ASSERT_EQ(zorvalin_restart_info(client, &info), 0);
    }
    ASSERT_EQ(info.restarts, 1);
    // The descriptor made before the crash carries the fresh server's signal.
    fill_rings(client, next);
    const int32_t room = zorvalin_arm_writable(client, 1 << 20);
    ASSERT_GE(room, 0);
    pollfd entry{room_fd, POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 5000), 1) << "no room signal from the fresh server";
}

TEST(Restart, GivesUpAtTheCrashLimitAndNeverAfterAQuit) {
    register_sims({{"Always Crashing", "outputs=2;buffer=256;mode=fast;rates=44100;crash=switch:4"}});
    ZorvalinClient* client = zorvalin_start(server_path.c_str(), 20000, nullptr, nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(zorvalin_set_restart(client, -1, 0), ZORVALIN_BAD_ARGUMENT);
    ASSERT_EQ(zorvalin_set_restart(client, 2, 60000), 0);
    ASSERT_GE(zorvalin_open_stream(client, rate, 16, channels), 0);
    const std::vector<uint8_t> pcm = pattern_pcm(Feed::s16, channels, 0, rate);
    int32_t result = 0;
    for (int k = 0; k < 50 && result == 0; ++k) result = zorvalin_write(client, pcm.data(), static_cast<int32_t>(pcm.size()));
    EXPECT_EQ(result, ZORVALIN_NO_ANSWER);
    ZorvalinRestartInfo info{};
    ASSERT_EQ(zorvalin_restart_info(client, &info), 0);
    EXPECT_EQ(info.restarts, 1) << "the second crash within the window is the limit";
    EXPECT_EQ(info.gave_up, 1);
    EXPECT_EQ(zorvalin_writable_bytes(client), ZORVALIN_NO_ANSWER);
    EXPECT_NE(zorvalin_quit(client, 5000), 0) << "the server that crashed last did not quit";

    // A connected handle has no server to restart.
    EXPECT_EQ(zorvalin_set_restart(nullptr, 1, 1000), ZORVALIN_BAD_ARGUMENT);
}

}  // namespace
