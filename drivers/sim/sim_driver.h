// The simulated ASIO device: an AsioDriver whose buffer switches come from a thread of its
// own, paced like hardware (buffer frames / rate) or as fast as the host takes them, with
// every delivered output half recorded to a WAV file, and driver messages sent to the host
// from the threads real drivers send them from.
//
// Switches name halves 0, 1, 0, 1, ... from half 0 at every start; in real time the first
// comes at once and each next one buffer frames / rate later. With start_switch the first
// one is made by start itself, on the caller's thread. stop waits for a switch in flight (at
// most stop_wait ms), and no switch starts after it returns. stop, disposeBuffers and Release
// may be called from inside a switch or a message, as a host closing on a reset request does:
// a thread of the driver never waits for another one, and buffers or a driver object that a
// thread still uses outlive it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asio/asio.h"
#include "asio_driver_methods.h"
#include "sim_log.h"
#include "sim_settings.h"
#include "wav_recording.h"

struct SimChannelBuffers {
    ASIOBool is_input;
    int32_t channel;
    ASIOSampleType type;
    std::vector<uint8_t> halves;  // half 0, then half 1
};

class SimDriver final : public AsioDriver {
public:
    // interface_id: the class id the driver was created under (answered by QueryInterface
    // besides IUnknown); nullptr where there is none.
    SimDriver(const SimSettings& settings, const std::string& description,
              const AsioGuid* interface_id);

    ZORVALIN_ASIO_DRIVER_METHODS

private:
    using Clock = std::chrono::steady_clock;

    ~SimDriver();

    // The last reference is gone: stop, let the driver's threads end, delete.
    void destroy();
    // A reference of the driver's own, held across calls into the host that may release it.
    void hold();
    void drop();

    // Starts the callback thread of run; the caller holds state_lock.
    void start_callback_thread(uint64_t run, int32_t half, Clock::time_point due);
    void callback_loop(uint64_t run, int32_t half, Clock::time_point due);
    // Starts the thread of message_thread at the first start; the caller holds state_lock.
    void start_message_thread();
    void message_loop(Clock::time_point started);
    // Sends the message_after entries now due, unlocking around each; false when the run
    // ended meanwhile.
    bool send_due_switch_messages(std::unique_lock<std::mutex>& lock, uint64_t run);
    // Applies what the message changes in the driver's reports, then sends it.
    void send_message(ASIOCallbacks* host, int32_t selector);
    // A driver thread's way out: the last one deletes a released driver.
    void leave_thread(std::unique_lock<std::mutex>& lock);

    // Records and counts a switch the host has returned from; the caller holds state_lock.
    void count_switch(int32_t half);
    void record_half(int32_t half);
    bool half_is_silent(int32_t half) const;
    Clock::time_point next_due(Clock::time_point due) const;
    bool rate_accepted(double rate) const;
    bool on_switch_thread() const;
    bool on_message_thread() const;
    // Ends the current run; the caller holds state_lock (released while joining).
    void stop_locked(std::unique_lock<std::mutex>& lock);
    // Waits, at most stop_wait, until no switch thread but the caller's is left (and with
    // message_thread_too no message thread either); true when none is. A driver thread
    // does not wait: the other one may be waiting for a lock the host holds on this one.
    bool wait_for_other_threads(std::unique_lock<std::mutex>& lock, bool message_thread_too);
    std::string shown_name() const;

    std::atomic<uint32_t> references{1};
    std::atomic<uint32_t> own_holds{0};  // the part of references that hold() took
    const SimSettings settings;
    const std::string description;
    AsioGuid class_id{};
    bool has_class_id = false;
    SimLog log;

    std::mutex state_lock;
    std::condition_variable wake;
    std::atomic<bool> initialised{false};
    std::string error_message;
    double sample_rate = 0.0;
    // What getBufferSize and getLatencies report; messages may change them.
    std::atomic<int32_t> reported_preferred;
    std::atomic<int32_t> reported_latency_out;

    std::vector<SimChannelBuffers> buffers;
    // Buffers disposed while a switch that stop could not wait for still writes into them.
    std::vector<std::vector<SimChannelBuffers>> retired_buffers;
    bool buffers_created = false;
    int32_t buffer_frames = 0;
    ASIOCallbacks* host_callbacks = nullptr;
    std::vector<ASIOSampleType> recorded_types;
    std::vector<const uint8_t*> recorded_halves[2];
    WavRecording recording;

    // A run lasts from start to stop. A callback thread only acts while its run is current;
    // one that stop could not wait for finishes its switch on its own, detached.
    bool running = false;
    uint64_t current_run = 0;
    uint64_t newest_ended_run = 0;
    uint64_t stop_waiting_for_run = 0;  // 0 when no stop waits for a switch in flight
    std::thread worker;
    // Threads inside or around a switch (callback threads, a start switch in progress) and
    // the message thread; a released driver is deleted by the last of them.
    int32_t switch_threads_alive = 0;
    int32_t message_threads_alive = 0;
    bool message_thread_started = false;
    bool closing = false;
    bool delete_when_threads_end = false;
    uint64_t samples_delivered = 0;
    int64_t last_switch_ns = 0;

    uint64_t switches_done = 0;  // over the driver object's life
    bool create_messages_sent = false;
    std::vector<bool> message_after_sent;
};

// Driver objects alive in this module (for DllCanUnloadNow).
int32_t sim_driver_live_objects();
