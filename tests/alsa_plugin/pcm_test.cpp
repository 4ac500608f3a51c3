// The plug-in under alsa-lib's own calls, from this process: pause, an underrun reported as
// an xrun (and one of the plug-in's own, with the program's buffer full, that is not), drains that end (non-blocking, never started, ended by a drop from another
// thread), the delay, and a poll descriptor that wakes only when there is room.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "plugin_fixture.h"
#include "test_wait.h"
#include "wav_reader.h"

namespace {

using std::chrono::milliseconds;

// Stops this whole process (the program and the plug-in's threads in it) for a while, as a
// loaded machine may leave it unscheduled, while its server plays on in its own process.
void stop_this_process_for(milliseconds pause) {
    const pid_t self = getpid();
    const pid_t helper = fork();
    if (helper == 0) {
        kill(self, SIGSTOP);
        const timespec wait{0, static_cast<long>(pause.count()) * 1000000};
        nanosleep(&wait, nullptr);
        kill(self, SIGCONT);
        _exit(0);
    }
    waitpid(helper, nullptr, 0);
}

struct PcmSetup {
    snd_pcm_uframes_t buffer = test_rate / 2;
    snd_pcm_uframes_t period = test_rate / 100;
    bool never_start = false;  // start threshold at the boundary: only snd_pcm_start starts
    int mode = 0;
};

class PcmCalls : public PluginTest {
protected:
    void TearDown() override {
        if (pcm != nullptr) snd_pcm_close(pcm);
    }
    void open(const PcmSetup& setup = {}) {
        ASSERT_EQ(snd_pcm_open(&pcm, "zorvalin", SND_PCM_STREAM_PLAYBACK, setup.mode), 0);
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        snd_pcm_hw_params_any(pcm, hw);
        ASSERT_EQ(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), 0);
        ASSERT_EQ(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE), 0);
        ASSERT_EQ(snd_pcm_hw_params_set_channels(pcm, hw, 2), 0);
        ASSERT_EQ(snd_pcm_hw_params_set_rate(pcm, hw, test_rate, 0), 0);
        snd_pcm_uframes_t period = setup.period, buffer = setup.buffer;
        ASSERT_EQ(snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr), 0);
        ASSERT_EQ(snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer), 0);
        ASSERT_EQ(snd_pcm_hw_params(pcm, hw), 0);
        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(pcm, sw);
        snd_pcm_uframes_t boundary = 0;
        snd_pcm_sw_params_get_boundary(sw, &boundary);
        snd_pcm_sw_params_set_avail_min(pcm, sw, period);
        snd_pcm_sw_params_set_start_threshold(pcm, sw, setup.never_start ? boundary : buffer);
        ASSERT_EQ(snd_pcm_sw_params(pcm, sw), 0);
        buffer_frames = buffer;
        period_frames = period;
    }
    // Writes the pattern's next frames (blocking, or whatever fits in non-blocking mode).
    snd_pcm_sframes_t write(int64_t frames) {
        const std::vector<uint8_t> pcm_bytes = pattern_pcm(Feed::s16, 2, written, frames);
        const snd_pcm_sframes_t done = snd_pcm_writei(pcm, pcm_bytes.data(), static_cast<snd_pcm_uframes_t>(frames));
        if (done > 0) written += done;
        return done;
    }
    snd_pcm_sframes_t delay() {
        snd_pcm_sframes_t frames = -1;
        const int answer = snd_pcm_delay(pcm, &frames);
        EXPECT_EQ(answer, 0) << snd_strerror(answer);
        return frames;
    }
    // Closes the PCM, which ends its server: the driver completes its recording.
    void close() {
        if (pcm != nullptr) snd_pcm_close(pcm);
        pcm = nullptr;
    }
    // Frames of the pattern in the recording, the device's silence anywhere left out.
    std::vector<double> signal_frames() {
        close();
        return without_silent_frames(read_wav(recording_path).samples, 2);
    }
    bool signal_is_pattern(int64_t frames) {
        const std::vector<double> got = signal_frames();
        if (got.size() != static_cast<size_t>(2 * frames)) return false;
        for (int64_t f = 0; f < frames; ++f) {
            for (int32_t c = 0; c < 2; ++c) {
                if (got[static_cast<size_t>(2 * f + c)] != expected_device_value(Feed::s16, device_int32, f, c)) {
                    return false;
                }
            }
        }
        return true;
    }
    snd_pcm_t* pcm = nullptr;
    int64_t written = 0;
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_uframes_t period_frames = 0;
};

TEST_F(PcmCalls, PauseHoldsThePositionAndResumePlaysOn) {
    use_device(device_int32);
    open();
    ASSERT_EQ(write(test_rate / 2), test_rate / 2);  // fills the buffer: the stream starts
    ASSERT_TRUE(wait_for("the stream to play", milliseconds(10000),
                         [&] { return delay() < test_rate * 4 / 10; }));
    ASSERT_EQ(snd_pcm_pause(pcm, 1), 0);
    EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_PAUSED);
    const snd_pcm_sframes_t held = delay();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(delay(), held) << "the position moved while paused";
    ASSERT_EQ(snd_pcm_pause(pcm, 0), 0);
    ASSERT_EQ(write(test_rate / 2), test_rate / 2);
    ASSERT_EQ(snd_pcm_drain(pcm), 0);
    EXPECT_TRUE(signal_is_pattern(test_rate)) << "frames lost or doubled across the pause";
}

TEST_F(PcmCalls, AnUnderrunReachesTheProgramAsAnXrun) {
    use_device(device_int32);
    open();
    ASSERT_EQ(write(test_rate / 2), test_rate / 2);
    // Everything plays out and the device runs dry.
    ASSERT_TRUE(wait_for("the stream to play out", milliseconds(10000), [&] { return delay() == 0; }));
    std::this_thread::sleep_for(milliseconds(300));
    snd_pcm_sframes_t answer = 0;
    for (int attempt = 0; attempt < 100 && answer != -EPIPE; ++attempt) {
        answer = write(period_frames);
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_EQ(answer, -EPIPE) << "no xrun after the device ran dry";
    EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_XRUN);
    // The program recovers as programs do, and plays on.
    ASSERT_EQ(snd_pcm_prepare(pcm), 0);
    ASSERT_EQ(write(test_rate / 2), test_rate / 2);
    EXPECT_EQ(snd_pcm_drain(pcm), 0);
    close();
    const std::vector<double> got = recorded_frames();
    int64_t silent = 0;
    for (size_t f = 0; f + 1 < got.size(); f += 2) silent += got[f] == 0 && got[f + 1] == 0;
    EXPECT_GE(silent, test_rate / 10) << "the underrun left no silence in the recording";
}

TEST_F(PcmCalls, AFeederLateWhileTheBufferIsFullIsNoXrunAndLosesNothing) {
    use_device(device_int32);
    open();
    ASSERT_EQ(write(test_rate / 2), test_rate / 2);  // fills the buffer: the stream starts
    ASSERT_TRUE(wait_for("the stream to play", milliseconds(10000),
                         [&] { return delay() < test_rate * 4 / 10; }));
    // The server's rings run dry while the program's buffer still holds more than this.
    stop_this_process_for(milliseconds(300));
    EXPECT_EQ(write(test_rate / 2), test_rate / 2) << "the program was told of an xrun it did not cause";
    EXPECT_EQ(snd_pcm_drain(pcm), 0);
    EXPECT_TRUE(signal_is_pattern(written)) << "frames lost or doubled";
    const std::vector<double> got = recorded_frames();
    int64_t silent = 0;
    for (size_t f = 0; f + 1 < got.size(); f += 2) silent += got[f] == 0 && got[f + 1] == 0;
    if (silent == 0) GTEST_SKIP() << "the server's rings did not run dry";
}

TEST_F(PcmCalls, ANonBlockingDrainAnswersAgainAndEndsWhenPlayed) {
    use_device(device_int32);
    open({.mode = SND_PCM_NONBLOCK});
    ASSERT_EQ(write(test_rate / 4), test_rate / 4);
    ASSERT_EQ(snd_pcm_start(pcm), 0);
    ASSERT_EQ(snd_pcm_drain(pcm), -EAGAIN);
    struct pollfd fds[4];
    const int count = snd_pcm_poll_descriptors(pcm, fds, 4);
    ASSERT_GT(count, 0);
    int rounds = 0;
    while (snd_pcm_state(pcm) == SND_PCM_STATE_DRAINING && rounds++ < 200) {
        ASSERT_GE(poll(fds, static_cast<nfds_t>(count), 1000), 0);
        unsigned short revents = 0;
        snd_pcm_poll_descriptors_revents(pcm, fds, static_cast<unsigned>(count), &revents);
        const int again = snd_pcm_drain(pcm);
        ASSERT_TRUE(again == 0 || again == -EAGAIN) << snd_strerror(again);
    }
    EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_SETUP);
    EXPECT_LT(rounds, 100) << "the drain woke the poll loop again and again";
    EXPECT_TRUE(signal_is_pattern(test_rate / 4)) << "the drain ended before the last frame played";
}

TEST_F(PcmCalls, ADrainStartsAStreamThatNeverStarted) {
    use_device(device_int32);
    open({.never_start = true});
    ASSERT_EQ(write(test_rate / 4), test_rate / 4);
    EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_PREPARED);
    ASSERT_EQ(snd_pcm_drain(pcm), 0);
    EXPECT_TRUE(signal_is_pattern(test_rate / 4));
}

TEST_F(PcmCalls, ADropFromAnotherThreadEndsABlockingDrain) {
    use_device(device_int32);
    open({.buffer = 2 * test_rate, .never_start = true});
    ASSERT_EQ(write(2 * test_rate), 2 * test_rate);
    ASSERT_EQ(snd_pcm_start(pcm), 0);
    std::thread dropper([&] {
        std::this_thread::sleep_for(milliseconds(300));
        snd_pcm_drop(pcm);
    });
    auto drained = std::async(std::launch::async, [&] { return snd_pcm_drain(pcm); });
    const bool ended = drained.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    dropper.join();
    ASSERT_TRUE(ended) << "the drain went on after the drop";
    EXPECT_EQ(drained.get(), 0);
    EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_SETUP);
    EXPECT_LT(signal_frames().size() / 2, static_cast<size_t>(3 * test_rate / 2))
        << "the drop did not stop the sound";
}

TEST_F(PcmCalls, TheDelayCountsThePluginAndTheServerAndNeverFails) {
    use_device(device_int32);
    open({.never_start = true});
    // No server yet: the frames in the plug-in's buffer alone.
    ASSERT_EQ(write(test_rate / 4), test_rate / 4);
    EXPECT_EQ(delay(), test_rate / 4);
    ASSERT_EQ(snd_pcm_start(pcm), 0);
    // Once the server has the stream (the delay grows by the driver's own queue then),
    // nothing is written: the delay only falls, to 0 once the last frame is heard.
    ASSERT_TRUE(wait_for("the server to take the stream", milliseconds(10000),
                         [&] { return delay() != test_rate / 4; }));
    snd_pcm_sframes_t last = delay();
    ASSERT_TRUE(wait_for("the delay to reach 0", milliseconds(10000), [&] {
        const snd_pcm_sframes_t now = delay();
        EXPECT_LE(now, last) << "the delay grew without a write";
        EXPECT_GE(now, 0);
        last = now;
        return now == 0;
    }));
    EXPECT_TRUE(signal_is_pattern(test_rate / 4));
}

TEST_F(PcmCalls, ThePollDescriptorWakesOnlyWhenThereIsRoom) {
    use_device(device_int32);
    open({.buffer = test_rate / 10, .period = test_rate / 100, .mode = SND_PCM_NONBLOCK});
    struct pollfd fds[4];
    const int count = snd_pcm_poll_descriptors(pcm, fds, 4);
    ASSERT_GT(count, 0);
    int wakeups = 0, without_room = 0;
    const int64_t total = test_rate;  // one second
    while (written < total) {
        ASSERT_GE(poll(fds, static_cast<nfds_t>(count), 2000), 0);
        ++wakeups;
        unsigned short revents = 0;
        snd_pcm_poll_descriptors_revents(pcm, fds, static_cast<unsigned>(count), &revents);
        if ((revents & POLLOUT) == 0) continue;
        const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
        ASSERT_GE(avail, 0) << snd_strerror(static_cast<int>(avail));
        if (static_cast<snd_pcm_uframes_t>(avail) < period_frames) ++without_room;
        const int64_t frames = std::min<int64_t>(avail, total - written);
        if (frames > 0) {
            ASSERT_EQ(write(frames), frames);
        }
        ASSERT_LT(wakeups, 5000) << "the descriptor is always ready";
    }
    ASSERT_EQ(snd_pcm_nonblock(pcm, 0), 0);
    EXPECT_EQ(snd_pcm_drain(pcm), 0);
    const int periods = static_cast<int>(total / static_cast<int64_t>(period_frames));
    EXPECT_LE(wakeups, 2 * periods + 10) << without_room << " wake-ups without room";
    EXPECT_LE(without_room, periods / 10);
    EXPECT_TRUE(signal_is_pattern(total));
}

}  // namespace
