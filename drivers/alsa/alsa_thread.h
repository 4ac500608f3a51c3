// The device thread of one run (from a start to its stop). It asks the host for a half
// whenever the device has room for a period, interleaves that half into the device's
// frames and writes them, alternating halves 0, 1, 0, ... from half 0.
//
// A run fills the device's whole buffer first and then starts it. From then on the thread
// follows the device: it waits on the PCM's poll descriptors until a period is free. A
// device that takes the whole buffer at once and keeps no time of its own (alsa-lib's null
// and file plugins) is paced by the thread's clock instead, as a device playing at the
// rate would be.
//
// An underrun (the host or the thread was late and the device ran dry) is recovered with
// snd_pcm_recover, the device filled and started again, and the host told with
// kAsioResyncRequest; nothing the host handed over is lost. An error that cannot be
// recovered (a device unplugged, one that stops playing) ends the run with a message and
// sends kAsioResetRequest. Every wait of the thread is bounded.
//
// The thread shares only the run with the driver, so that a thread left inside the
// host's buffer switch by a stop that gave up waiting for it outlives the driver safely:
// once abandoned, it never touches the device again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alsa_device.h"
#include "asio/asio.h"

struct AlsaRun {
    std::shared_ptr<AlsaDevice> device;
    AlsaLayout layout;
    // Per output of the device, the host's half 0 and half 1; nullptr for a silent output.
    std::vector<const uint8_t*> halves[2];
    std::shared_ptr<const void> halves_owner;  // keeps the halves alive while the thread runs
    ASIOCallbacks* host = nullptr;

    std::atomic<bool> stop_asked{false};
    int wake_fd = -1;        // readable once a stop is asked for
    bool abandoned = false;  // under device->lock: the thread leaves the device alone

    std::mutex ended_lock;
    std::condition_variable ended_signal;
    bool ended = false;
    std::string failure;  // under ended_lock; set when the run ended on an error

    std::atomic<uint64_t> frames_switched{0};
    std::atomic<int64_t> last_switch_ns{0};

    AlsaRun() = default;
    AlsaRun(const AlsaRun&) = delete;
    AlsaRun& operator=(const AlsaRun&) = delete;
    ~AlsaRun();
};

struct AlsaRunThread {
    std::shared_ptr<AlsaRun> run;
    std::thread thread;
};

// Starts the thread of a run whose device is configured and prepared. False when no thread
// could be made.
bool alsa_run_start(AlsaRunThread& handle, std::shared_ptr<AlsaRun> run);

// Ends the run: asks the thread to leave, waits for it at most limit_ms, and leaves the
// device stopped (its pending frames dropped). A thread still inside the host's switch
// after the limit is abandoned. Called from the run's own thread (a host stopping from
// inside a callback), it only asks: the thread stops the device as it leaves.
void alsa_run_stop(AlsaRunThread& handle, int32_t limit_ms);

// The message of a run that ended on an error; empty while it has not.
std::string alsa_run_failure(AlsaRun& run);
