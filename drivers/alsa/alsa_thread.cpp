#include "alsa_thread.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "driver_support.h"

namespace {

constexpr int64_t ns_per_s = 1000000000;
// A device with no room for this long has stopped playing (at least 1 s, or four buffers).
constexpr int64_t least_stall_ns = ns_per_s;
// Recoveries in a row without a period written: the device does not come back.
constexpr int32_t most_recoveries_in_a_row = 3;
// More descriptors than any PCM polls on.
constexpr int most_descriptors = 16;

enum class Step { done, stop, failed };

// Above the server's own time-critical threads (which take the minimum + 10): they fill
// the rings this thread empties. Where the system refuses, the thread runs as it is.
void raise_priority() {
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_min(SCHED_FIFO) + 20;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
}

void sleep_until_woken(int wake_fd, int64_t ns) {
    if (ns <= 0) return;
    pollfd wake{wake_fd, POLLIN, 0};
    const timespec limit{static_cast<time_t>(ns / ns_per_s), static_cast<long>(ns % ns_per_s)};
    ppoll(&wake, 1, &limit, nullptr);
}

class DeviceLoop {
public:
    explicit DeviceLoop(AlsaRun& run_)
        : run(run_),
          device(*run_.device),
          period(run_.layout.period),
          buffer(run_.layout.period * run_.layout.periods),
          sample_bytes(run_.layout.format->bytes),
          frame_bytes(run_.layout.format->bytes * run_.layout.channels),
          frames(static_cast<size_t>(period) * static_cast<size_t>(frame_bytes)) {}

    void play();

private:
    Step wait_for_room(int& error);
    Step wait_for_device(int& error);
    Step wait_for_clock();
    Step deliver(int& error);
    Step start_device(int& error);
    // False, with error set to what failed, when the device cannot be recovered.
    bool recover(int& error);
    void interleave(int32_t half);
    void fail(int error);
    int64_t clock_frames(int64_t now) const {
        return (now - anchor_ns) * static_cast<int64_t>(run.layout.rate) / ns_per_s;
    }

    AlsaRun& run;
    AlsaDevice& device;
    const int32_t period;
    const int32_t buffer;
    const int32_t sample_bytes;
    const int32_t frame_bytes;
    std::vector<uint8_t> frames;  // one period, interleaved

    int32_t half = 0;
    int32_t prefilled = 0;  // periods written before the device starts
    bool started = false;
    bool clock_paced = false;
    int64_t anchor_ns = 0;  // when the device started
    int64_t written = 0;    // frames written since then, the prefill included
    int32_t recoveries_in_a_row = 0;
};

void DeviceLoop::play() {
    raise_priority();
    for (;;) {
        int error = 0;
        Step step = wait_for_room(error);
        if (step == Step::stop) break;
        if (step == Step::failed) {
            if (recover(error)) continue;
            if (!run.stop_asked.load()) fail(error);
            break;
        }
        run.host->bufferSwitch(half, ASIOTrue);
        // A stop during the switch: nothing more is read from the halves.
        if (run.stop_asked.load()) break;
        interleave(half);
        run.frames_switched.fetch_add(static_cast<uint64_t>(period));
        run.last_switch_ns.store(now_ns());
        half = 1 - half;
        // After a recovery the same period opens the device's new fill.
        while ((step = deliver(error)) == Step::failed && recover(error)) {
            if (run.stop_asked.load()) break;
        }
        if (step == Step::failed && !run.stop_asked.load()) fail(error);
        if (step != Step::done || run.stop_asked.load()) break;
    }
    std::lock_guard<std::mutex> hold(device.lock);
    if (!run.abandoned) snd_pcm_drop(device.pcm);
}

Step DeviceLoop::wait_for_room(int& error) {
    if (run.stop_asked.load()) return Step::stop;
    if (!started) return Step::done;  // a prepared device takes the whole buffer
    return clock_paced ? wait_for_clock() : wait_for_device(error);
}

// Until the device has a period free, on its poll descriptors and the stop's wake-up.
Step DeviceLoop::wait_for_device(int& error) {
    const int64_t rate = run.layout.rate;
    const int64_t stall_ns = std::max(least_stall_ns, 4 * buffer * ns_per_s / rate);
    const int64_t give_up = now_ns() + stall_ns;
    pollfd descriptors[most_descriptors + 1];
    descriptors[0] = pollfd{run.wake_fd, POLLIN, 0};
    bool woken = false;
    for (;;) {
        snd_pcm_sframes_t room = 0;
        int count = 0;
        {
            std::lock_guard<std::mutex> hold(device.lock);
            if (run.abandoned) return Step::stop;
            room = snd_pcm_avail_update(device.pcm);
            if (room >= 0 && room < period)
                count = snd_pcm_poll_descriptors(device.pcm, descriptors + 1, most_descriptors);
        }
        if (room < 0) {
            error = static_cast<int>(room);
            return Step::failed;
        }
        if (room >= period) return Step::done;
        // Woken, yet no period free (a plugin may report ready early): not at once again.
        if (woken) sleep_until_woken(run.wake_fd, 1000000);
        const int64_t left = give_up - now_ns();
        if (count <= 0) {
            error = count < 0 ? count : -EIO;
            return Step::failed;
        }
        if (left <= 0) {
            error = -ETIME;
            return Step::failed;
        }
        const int waited = poll(descriptors, static_cast<nfds_t>(count + 1),
                                static_cast<int>(std::min<int64_t>(left / 1000000 + 1, 100)));
        if (run.stop_asked.load()) return Step::stop;
        woken = waited > 0;
        if (!woken) continue;
        unsigned short events = 0;
        {
            std::lock_guard<std::mutex> hold(device.lock);
            if (run.abandoned) return Step::stop;
            snd_pcm_poll_descriptors_revents(device.pcm, descriptors + 1,
                                             static_cast<unsigned>(count), &events);
            if (events & POLLERR) {
                const snd_pcm_state_t state = snd_pcm_state(device.pcm);
                if (state == SND_PCM_STATE_DISCONNECTED) {
                    error = -ENODEV;
                    return Step::failed;
                }
                if (state == SND_PCM_STATE_XRUN) {
                    error = -EPIPE;
                    return Step::failed;
                }
            }
        }
    }
}

// Until a device playing at the rate since it started would have a period free.
Step DeviceLoop::wait_for_clock() {
    const int64_t rate = run.layout.rate;
    const int64_t due = anchor_ns + (written + period - buffer) * ns_per_s / rate;
    for (;;) {
        const int64_t left = due - now_ns();
        if (run.stop_asked.load()) return Step::stop;
        if (left <= 0) return Step::done;
        sleep_until_woken(run.wake_fd, left);
    }
}

void DeviceLoop::interleave(int32_t from_half) {
    const size_t stride = static_cast<size_t>(frame_bytes);
    const size_t bytes = static_cast<size_t>(sample_bytes);
    for (size_t c = 0; c < run.halves[from_half].size(); ++c) {
        const uint8_t* from = run.halves[from_half][c];
        uint8_t* to = frames.data() + c * bytes;
        for (int32_t f = 0; f < period; ++f, to += stride) {
            if (from != nullptr)
                std::memcpy(to, from + static_cast<size_t>(f) * bytes, bytes);
            else
                std::memset(to, 0, bytes);
        }
    }
}

// Writes the period in frames, then starts the device once its buffer is full.
Step DeviceLoop::deliver(int& error) {
    // A device paced by the clock has run dry when the clock passed what it was given.
    if (started && clock_paced && clock_frames(now_ns()) > written) {
        error = -EPIPE;
        return Step::failed;
    }
    int32_t done = 0;
    while (done < period) {
        snd_pcm_sframes_t result = 0;
        {
            std::lock_guard<std::mutex> hold(device.lock);
            if (run.abandoned) return Step::stop;
            result =
                snd_pcm_writei(device.pcm, frames.data() + static_cast<size_t>(done) * frame_bytes,
                               static_cast<snd_pcm_uframes_t>(period - done));
        }
        if (result == -EAGAIN) {
            const Step step = wait_for_device(error);
            if (step != Step::done) return step;
            continue;
        }
        if (result < 0) {
            error = static_cast<int>(result);
            return Step::failed;
        }
        done += static_cast<int32_t>(result);
    }
    recoveries_in_a_row = 0;
    if (started) {
        written += period;
        return Step::done;
    }
    prefilled += 1;
    return prefilled == run.layout.periods ? start_device(error) : Step::done;
}

Step DeviceLoop::start_device(int& error) {
    snd_pcm_sframes_t room = 0;
    {
        std::lock_guard<std::mutex> hold(device.lock);
        if (run.abandoned) return Step::stop;
        const int result = snd_pcm_start(device.pcm);
        if (result < 0) {
            error = result;
            return Step::failed;
        }
        room = snd_pcm_avail_update(device.pcm);
    }
    // Right after the start a device that plays holds nearly the whole buffer.
    clock_paced = room >= buffer;
    anchor_ns = now_ns();
    written = buffer;
    started = true;
    return Step::done;
}

bool DeviceLoop::recover(int& error) {
    if (recoveries_in_a_row >= most_recoveries_in_a_row) return false;
    int result = error;
    {
        std::lock_guard<std::mutex> hold(device.lock);
        if (run.abandoned) return false;
        // A suspended device is prepared again rather than resumed: snd_pcm_recover would
        // wait for the resume as long as the system stays suspended.
        if (error == -ESTRPIPE)
            result = snd_pcm_prepare(device.pcm);
        else if (error == -EPIPE || error == -EINTR)
            result = snd_pcm_recover(device.pcm, error, 1);
    }
    if (result < 0) {
        error = result;  // a device gone while recovering says so here
        return false;
    }
    recoveries_in_a_row += 1;
    started = false;
    prefilled = 0;
    run.host->asioMessage(kAsioResyncRequest, 0, nullptr, nullptr);
    return true;
}

void DeviceLoop::fail(int error) {
    {
        std::lock_guard<std::mutex> hold(run.ended_lock);
        run.failure = alsa_device_failure(device.name, error);
    }
    run.host->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
}

void run_thread(std::shared_ptr<AlsaRun> run) {
    DeviceLoop(*run).play();
    std::lock_guard<std::mutex> hold(run->ended_lock);
    run->ended = true;
    run->ended_signal.notify_all();
}

}  // namespace

AlsaRun::~AlsaRun() {
    if (wake_fd >= 0) close(wake_fd);
}

bool alsa_run_start(AlsaRunThread& handle, std::shared_ptr<AlsaRun> run) {
    run->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (run->wake_fd < 0) return false;
    handle.run = run;
    handle.thread = std::thread(run_thread, std::move(run));
    return true;
}

void alsa_run_stop(AlsaRunThread& handle, int32_t limit_ms) {
    if (handle.run == nullptr) return;
    AlsaRun& run = *handle.run;
    run.stop_asked.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = write(run.wake_fd, &one, sizeof one);
    if (handle.thread.get_id() == std::this_thread::get_id()) {
        handle.thread.detach();
        return;
    }
    bool ended = false;
    {
        std::unique_lock<std::mutex> hold(run.ended_lock);
        ended = run.ended_signal.wait_for(hold, std::chrono::milliseconds(limit_ms),
                                          [&] { return run.ended; });
    }
    if (ended) {
        handle.thread.join();
        return;
    }
    // Still inside the host's switch: the thread finds itself abandoned when it returns.
    {
        std::lock_guard<std::mutex> hold(run.device->lock);
        run.abandoned = true;
        snd_pcm_drop(run.device->pcm);
    }
    handle.thread.detach();
}

std::string alsa_run_failure(AlsaRun& run) {
    std::lock_guard<std::mutex> hold(run.ended_lock);
    return run.failure;
}
