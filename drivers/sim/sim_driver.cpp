/*
 * Plays the part of an ASIO device without hardware: a worker thread calls the host's bufferSwitch
 * for two alternating halves, timed or back to back, and the output halves can be recorded. The
 * host calls init, createBuffers and start, then stop and disposeBuffers. state_lock is let go
 * around each call into the host, because the host may call straight back. current_run rises at
 * start and at stop, and a worker whose number no longer matches ends. References, own holds and
 * thread counts together put off deletion until no thread is using the driver.
 */
#include "sim_driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "driver_support.h"
#include "sample_types.h"
#include "sim_thread_priority.h"

namespace {

// Raised in the constructor and lowered in the destructor; the Windows entry reads it to decide
// whether the DLL may be unloaded.
std::atomic<int32_t> live_objects{0};

// This library is loaded at run time, so its thread-local words would live in blocks the
// C library allocates on a thread's first touch (a malloc inside the buffer switch, and a
// block the thread sanitizer's runtime misjudges now and then). The initial-exec model puts
// them in the static block every thread is born with.
#if defined(__ELF__)
#define SIM_THREAD_WORD thread_local __attribute__((tls_model("initial-exec")))
#else
#define SIM_THREAD_WORD thread_local
#endif

// Set on each thread of a driver to the driver it serves, so that calls the host makes from
// inside a switch or a message are recognised.
SIM_THREAD_WORD const SimDriver* switch_thread_owner = nullptr;
// Separate from the switch owner because wait_for_other_threads counts the two kinds of thread
// separately.
SIM_THREAD_WORD const SimDriver* message_thread_owner = nullptr;

}  // namespace

int32_t sim_driver_live_objects() {
    return live_objects.load();
}

// The reported values start as configured and may change later in send_message. message_after_sent
// has one flag for each counted message and is not reset by a new run.
SimDriver::SimDriver(const SimSettings& settings_, const std::string& description_,
                     const AsioGuid* interface_id)
    : settings(settings_),
      description(description_),
      reported_preferred(settings_.buffer_preferred),
      reported_latency_out(settings_.latency_out),
      message_after_sent(settings_.messages_after.size(), false) {
    // Without an id, as in the Linux entry, QueryInterface answers to IUnknown alone.
    if (interface_id != nullptr) {
        class_id = *interface_id;
        has_class_id = true;
    }
    recording.base_path = settings.record_path;
    sim_log_open(log, settings.log_path, settings.log_times);
    sim_log_line(log, "created");
    live_objects += 1;
}

SimDriver::~SimDriver() {
    wav_recording_finish(recording);
    sim_log_line(log, "destroyed");
    sim_log_close(log);
    live_objects -= 1;
}

int32_t SimDriver::QueryInterface(const AsioGuid& iid, void** object) {
    if (object == nullptr) return com_null_pointer;
    // ASIO defines no interface id of its own: hosts ask for the driver with its class id, so that
    // id is accepted as an interface.
    if (same_guid(iid, iunknown_id) || (has_class_id && same_guid(iid, class_id))) {
        AddRef();
        *object = this;
        return com_ok;
    }
    *object = nullptr;
    return com_no_interface;
}

uint32_t SimDriver::AddRef() {
    uint32_t count = ++references;
    // With one host reference and one hold, a further AddRef makes the count 3 and logs 2. The
    // value returned still includes the holds.
    sim_log_line(log, "AddRef %u", count - own_holds.load());
    return count;
}

uint32_t SimDriver::Release() {
    uint32_t left = --references;
    // The log shows the host's references, without those the driver holds itself.
    sim_log_line(log, "Release %u", left - own_holds.load());
    if (left == 0) destroy();
    return left;
}

// Keeps the driver alive across a call into the host, which may release its last reference from
// inside that call.
void SimDriver::hold() {
    own_holds += 1;
    references += 1;
}

// May delete the driver, so the caller must not hold state_lock, which destroy takes, and must not
// touch a member afterwards.
void SimDriver::drop() {
    own_holds -= 1;
    if (--references == 0) destroy();
}

void SimDriver::destroy() {
    std::unique_lock<std::mutex> lock(state_lock);
    closing = true;
    wake.notify_all();  // the message thread stops waiting
    stop_locked(lock);
    wait_for_other_threads(lock, true);
    // Reads the full counts, not the answer of the wait, because that answer leaves out the
    // calling thread, and a thread inside a switch or message still has to return through this
    // object.
    if (switch_threads_alive > 0 || message_threads_alive > 0) {
        // Released from inside a callback, or a thread is still in the host: the last
        // thread out deletes the driver.
        delete_when_threads_end = true;
        return;
    }
    // The mutex is a member and must not be locked when it is destroyed.
    lock.unlock();
    delete this;
}

ASIOBool SimDriver::init(void* /*system_handle*/) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (!settings.problem.empty()) error_message = settings.problem;
    else if (!settings.init_ok) error_message = settings.init_error;
    else {
        initialised = true;
        error_message = "No error";
        // 0.0 means that no rate was chosen yet, so a repeated init keeps the rate the host has
        // set. The list of rates must not be empty.
        if (sample_rate == 0.0) sample_rate = settings.rates.front();
    }
    sim_log_line(log, "init %s", initialised ? "ok" : "fail");
    return initialised ? ASIOTrue : ASIOFalse;
}

std::string SimDriver::shown_name() const {
    if (!settings.name.empty()) return settings.name;
    if (!description.empty()) return description;
    return "Zorvalin Sim";
}

void SimDriver::getDriverName(char name[32]) {
    if (name != nullptr) copy_text(name, 32, shown_name());
}

int32_t SimDriver::getDriverVersion() {
    return 1;
}

void SimDriver::getErrorMessage(char text[124]) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (text != nullptr) copy_text(text, 124, error_message);
}

// Begins a new run. With start_switch set, the first switch is made on the caller's thread before
// this returns, and the worker goes on with half 1; otherwise the worker makes them all, from half
// 0.
ASIOError SimDriver::start() {
    std::unique_lock<std::mutex> lock(state_lock);
    sim_log_line(log, "start");
    if (!initialised) return ASE_NotPresent;
    if (!buffers_created) return ASE_InvalidMode;
    if (running) return ASE_OK;
    sim_crash_if_due(settings.crash, SimCrashPoint::start);
    running = true;
    // If this start makes the number 5, the stop makes it 6 and the next start 7, so a thread left
    // over from run 5 cannot take a later run for its own.
    current_run += 1;
    uint64_t run = current_run;
    // The position starts again with each run, whereas switches_done keeps counting over the
    // driver's life.
    samples_delivered = 0;
    start_message_thread();
    Clock::time_point due = Clock::now();
    if (!settings.start_switch) {
        start_callback_thread(run, 0, due);
        return ASE_OK;
    }

    // The first switch, made here: the host may stop, dispose or release us from inside it
    // as from inside any other.
    hold();
    // Counted like a worker, so that disposing or destroying on another thread sees this switch in
    // flight.
    switch_threads_alive += 1;
    ASIOCallbacks* host = host_callbacks;
    lock.unlock();
    // The caller may itself be inside another driver's switch, so its mark is put back afterwards.
    const SimDriver* caller_serves = switch_thread_owner;
    switch_thread_owner = this;
    sim_log_line(log, "bufferSwitch 0");
    host->bufferSwitch(0, ASIOTrue);
    switch_thread_owner = caller_serves;
    lock.lock();
    switch_threads_alive -= 1;
    wake.notify_all();
    // If the host stopped the driver during the switch, the number has moved on, and neither the
    // count nor a worker follows.
    if (run == current_run) {
        count_switch(0);
        start_callback_thread(run, 1, next_due(due));
    }
    // Unlocked first, since drop may run destroy, which takes the lock itself.
    lock.unlock();
    drop();
    return ASE_OK;
}

ASIOError SimDriver::stop() {
    std::unique_lock<std::mutex> lock(state_lock);
    sim_log_line(log, "stop");
    if (!initialised) return ASE_NotPresent;
    stop_locked(lock);
    return ASE_OK;
}

bool SimDriver::on_switch_thread() const {
    return switch_thread_owner == this;
}

bool SimDriver::on_message_thread() const {
    return message_thread_owner == this;
}

// Ends the current run, if there is one. The lock must be held on entry and is held again on
// return, but it is released while waiting and joining, so state read before the call may have
// changed.
void SimDriver::stop_locked(std::unique_lock<std::mutex>& lock) {
    if (!running) return;
    running = false;
    uint64_t ended_run = current_run;
    current_run += 1;  // no switch starts after this point
    wav_recording_flush(recording);
    wake.notify_all();
    // There is no worker yet when the host stops from inside the switch that start makes itself.
    if (!worker.joinable()) return;
    // Moved out of the member because a later start assigns to it, and assigning to a std::thread
    // that is still joinable ends the process.
    std::thread ending = std::move(worker);
    if (ending.get_id() == std::this_thread::get_id()) {
        ending.detach();  // stopped from inside a callback: the thread ends on its own
        return;
    }
    // A switch in flight is waited for, by default not for ever: a host may stop us while
    // holding a lock that its own switch is waiting for.
    auto ended = [&] { return newest_ended_run >= ended_run; };
    bool has_ended = true;
    // Asks callback_loop to count the switch in flight if it returns during the wait. Cleared
    // afterwards, so a switch that outlasts the limit is not counted.
    stop_waiting_for_run = ended_run;
    if (settings.stop_wait_ms < 0) wake.wait(lock, ended);
    else has_ended = wake.wait_for(lock, std::chrono::milliseconds(settings.stop_wait_ms), ended);
    stop_waiting_for_run = 0;
    wav_recording_flush(recording);  // with the half the switch in flight delivered
    if (!has_ended) {
        // The thread is still in switch_threads_alive, so disposeBuffers and destroy go on taking
        // account of it.
        ending.detach();
        return;
    }
    lock.unlock();
    ending.join();
    lock.lock();
}

// Answers whether the driver's threads other than the caller have gone. When the host disposes
// from inside a switch, one switch thread is alive and it is the caller's own, so 1 <= 1 holds.
bool SimDriver::wait_for_other_threads(std::unique_lock<std::mutex>& lock,
                                       bool message_thread_too) {
    int32_t own_switch = on_switch_thread() ? 1 : 0;
    int32_t own_message = on_message_thread() ? 1 : 0;
    auto others_gone = [&] {
        return switch_threads_alive <= own_switch &&
               (!message_thread_too || message_threads_alive <= own_message);
    };
    // A thread of the driver gets its answer without waiting, as two of them could otherwise wait
    // for each other for ever.
    if (own_switch + own_message > 0) return others_gone();
    if (settings.stop_wait_ms < 0) {
        wake.wait(lock, others_gone);
        return true;
    }
    return wake.wait_for(lock, std::chrono::milliseconds(settings.stop_wait_ms), others_gone);
}

// The last step of both kinds of thread, taken after the thread has lowered its own count under
// this lock. The driver may be gone on return, so the thread must end without touching it.
void SimDriver::leave_thread(std::unique_lock<std::mutex>& lock) {
    bool delete_now =
        delete_when_threads_end && switch_threads_alive == 0 && message_threads_alive == 0;
    // Notified with the lock still held: once it is free, a destroy waiting on another thread may
    // delete the driver along with this condition variable.
    wake.notify_all();
    lock.unlock();
    if (delete_now) delete this;
}

void SimDriver::start_callback_thread(uint64_t run, int32_t half, Clock::time_point due) {
    // Raised before the thread exists, under the caller's lock, so there is no moment at which a
    // running worker goes uncounted.
    switch_threads_alive += 1;
    worker = std::thread(&SimDriver::callback_loop, this, run, half, due);
}

// One thread for one run. The lock is held except while waiting for the due time, yielding or
// calling the host, and the run number is compared again after each wait or call into the host.
void SimDriver::callback_loop(uint64_t run, int32_t half, Clock::time_point due) {
    switch_thread_owner = this;
    // Back-to-back switches in that class would starve the host's threads on this core.
    if (settings.realtime_callback && settings.pacing == SimPacing::realtime)
        sim_raise_callback_thread_priority();
    std::unique_lock<std::mutex> lock(state_lock);
    while (run == current_run) {
        if (!send_due_switch_messages(lock, run)) break;
        if (settings.pacing == SimPacing::realtime) {
            // A stop changes the number and notifies, which cuts this wait short.
            wake.wait_until(lock, due, [&] { return run != current_run; });
            if (run != current_run) break;
        }
        // Copied under the lock, because disposeBuffers clears the member while a switch may still
        // be in flight.
        ASIOCallbacks* host = host_callbacks;
        // Counts from 1: with no switch done yet, this one is number 1. A switch already made and
        // counted by start makes it 2.
        const uint64_t switch_number = switches_done + 1;
        lock.unlock();
        sim_log_line(log, "bufferSwitch %d", half);
        sim_crash_if_due(settings.crash, SimCrashPoint::buffer_switch, static_cast<int64_t>(switch_number));
        host->bufferSwitch(half, ASIOTrue);
        lock.lock();
        if (run != current_run) {
            // The host filled this half before a stop that waits for it: a device plays
            // what it was handed, and the host counts it as played.
            if (run == stop_waiting_for_run) count_switch(half);
            break;
        }
        count_switch(half);
        half = 1 - half;
        due = next_due(due);
        if (settings.pacing == SimPacing::fast) {
            // Back to back, but a host thread waiting to fill the rings gets its turn.
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }
    // A worker left behind by a stop that gave up may end after a newer one. If run 1 ends after
    // run 3, the value stays 3.
    newest_ended_run = std::max(newest_ended_run, run);
    switch_threads_alive -= 1;
    leave_thread(lock);
}

// Adds one period to the previous due time, not to the present, so small delays do not add up. 512
// frames at 48000 Hz make a period of about 10.7 ms.
SimDriver::Clock::time_point SimDriver::next_due(Clock::time_point due) const {
    auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(buffer_frames / sample_rate));
    due += period;
    auto now = Clock::now();
    // With that period, being more than about 42.7 ms late moves the due time to now.
    if (now - due > 4 * period) due = now;  // after a stall, no burst to catch up
    return due;
}

// Sends the messages whose switch count has been reached; one set to 3 goes out before the fourth
// switch. False means that the run ended while the host handled a message, so no further switch
// may follow.
bool SimDriver::send_due_switch_messages(std::unique_lock<std::mutex>& lock, uint64_t run) {
    for (size_t i = 0; i < settings.messages_after.size(); ++i) {
        const SimCountedMessage& message = settings.messages_after[i];
        if (message_after_sent[i] || switches_done < uint64_t(message.after_switches)) continue;
        // Marked before the lock is let go, so a new run started from inside the message does not
        // send it again.
        message_after_sent[i] = true;
        ASIOCallbacks* host = host_callbacks;
        lock.unlock();
        send_message(host, message.selector);
        lock.lock();
        if (run != current_run) return false;
    }
    return true;
}

// Runs once in the driver's life, at the first start that gets here. The thread is detached, so
// message_threads_alive is what destroy has to wait on.
void SimDriver::start_message_thread() {
    if (settings.messages_thread.empty() || message_thread_started) return;
    message_thread_started = true;
    message_threads_alive += 1;
    std::thread(&SimDriver::message_loop, this, Clock::now()).detach();
}

// Times are measured from the first start, not from the message before: 100 and 300 put the second
// 200 ms after the first. A stop does not end this thread, only closing does.
void SimDriver::message_loop(Clock::time_point started) {
    message_thread_owner = this;
    std::unique_lock<std::mutex> lock(state_lock);
    for (const SimTimedMessage& message : settings.messages_thread) {
        Clock::time_point due = started + std::chrono::milliseconds(message.after_ms);
        wake.wait_until(lock, due, [&] { return closing; });
        if (closing) break;
        ASIOCallbacks* host = host_callbacks;
        if (host == nullptr) {
            sim_log_line(log, "asioMessage %d dropped: no buffers", message.selector);
            continue;
        }
        lock.unlock();
        send_message(host, message.selector);
        lock.lock();
    }
    message_threads_alive -= 1;
    leave_thread(lock);
}

// Called without state_lock, since the host may call any method from inside the message. The
// reported values change first, so a host that asks at once gets the new ones. For the latency 0
// is a usable value, so a negative setting means no change.
void SimDriver::send_message(ASIOCallbacks* host, int32_t selector) {
    bool reset = selector == kAsioResetRequest;
    if ((reset || selector == kAsioBufferSizeChange) && settings.after_message_buffer > 0)
        reported_preferred = settings.after_message_buffer;
    if ((reset || selector == kAsioLatenciesChanged) && settings.after_message_latency >= 0)
        reported_latency_out = settings.after_message_latency;
    // Only the buffer size message carries a value, the new preferred size.
    int32_t value = selector == kAsioBufferSizeChange ? reported_preferred.load() : 0;
    sim_log_line(log, "asioMessage %d %d", selector, value);
    host->asioMessage(selector, value, nullptr, nullptr);
}

// Books a half that the host has finished filling, with the lock held. Position and time change
// together, so getSamplePosition reads a matching pair.
void SimDriver::count_switch(int32_t half) {
    record_half(half);
    samples_delivered += uint64_t(buffer_frames);
    last_switch_ns = now_ns();
    switches_done += 1;
}

void SimDriver::record_half(int32_t half) {
    if (recording.base_path.empty()) return;
    // A skipped half leaves no gap, so the recording may be shorter than what was played.
    if (settings.record_skip_silence && half_is_silent(half)) return;
    wav_recording_append(recording, recorded_halves[half], recorded_types, buffer_frames,
                         sample_rate);
}

// Silence means that all bytes are zero, so a floating-point negative zero counts as sound. With
// no output channels the answer is true.
bool SimDriver::half_is_silent(int32_t half) const {
    for (size_t c = 0; c < recorded_types.size(); ++c) {
        const uint8_t* bytes = recorded_halves[half][c];
        size_t count = size_t(buffer_frames) * size_t(asio_sample_bytes(recorded_types[c]));
        if (std::any_of(bytes, bytes + count, [](uint8_t byte) { return byte != 0; }))
            return false;
    }
    return true;
}

ASIOError SimDriver::getChannels(int32_t* inputs, int32_t* outputs) {
    if (!initialised) return ASE_NotPresent;
    if (inputs == nullptr || outputs == nullptr) return ASE_InvalidParameter;
    *inputs = settings.inputs;
    *outputs = settings.outputs;
    return ASE_OK;
}

ASIOError SimDriver::getLatencies(int32_t* input, int32_t* output) {
    if (!initialised) return ASE_NotPresent;
    if (input == nullptr || output == nullptr) return ASE_InvalidParameter;
    *input = settings.latency_in;
    *output = reported_latency_out;
    return ASE_OK;
}

ASIOError SimDriver::getBufferSize(int32_t* min, int32_t* max, int32_t* preferred,
                                   int32_t* granularity) {
    if (!initialised) return ASE_NotPresent;
    if (min == nullptr || max == nullptr || preferred == nullptr || granularity == nullptr)
        return ASE_InvalidParameter;
    *min = settings.buffer_min;
    *max = settings.buffer_max;
    *preferred = reported_preferred;
    *granularity = settings.buffer_granularity;
    return ASE_OK;
}

// The comparison is exact: a rate must be one of those listed, not merely lie between two of them.
bool SimDriver::rate_accepted(double rate) const {
    return std::find(settings.rates.begin(), settings.rates.end(), rate) != settings.rates.end();
}

ASIOError SimDriver::canSampleRate(double rate) {
    sim_log_line(log, "canSampleRate %g", rate);
    if (!initialised) return ASE_NotPresent;
    return rate_accepted(rate) ? ASE_OK : ASE_NoClock;
}

ASIOError SimDriver::getSampleRate(double* rate) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (!initialised) return ASE_NotPresent;
    if (rate == nullptr) return ASE_InvalidParameter;
    *rate = sample_rate;
    return ASE_OK;
}

ASIOError SimDriver::setSampleRate(double rate) {
    std::lock_guard<std::mutex> guard(state_lock);
    sim_log_line(log, "setSampleRate %g", rate);
    if (!initialised) return ASE_NotPresent;
    if (!rate_accepted(rate)) return ASE_NoClock;
    // A running worker takes up the new rate when it next works out a due time.
    sample_rate = rate;
    return ASE_OK;
}

ASIOError SimDriver::getClockSources(ASIOClockSource* clocks, int32_t* count) {
    if (!initialised) return ASE_NotPresent;
    // count gives the room in the array on entry and the number of clocks on return.
    if (clocks == nullptr || count == nullptr || *count < 1) return ASE_InvalidParameter;
    // Index 0 is the one reference setClockSource accepts; -1 says that the clock belongs to no
    // channel.
    clocks[0] = ASIOClockSource{0, -1, 0, ASIOTrue, {}};
    copy_text(clocks[0].name, sizeof clocks[0].name, "Internal");
    *count = 1;
    return ASE_OK;
}

ASIOError SimDriver::setClockSource(int32_t reference) {
    if (!initialised) return ASE_NotPresent;
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

ASIOError SimDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (!initialised) return ASE_NotPresent;
    if (position == nullptr || stamp == nullptr) return ASE_InvalidParameter;
    if (!running) return ASE_SPNotAdvancing;
    // ASIO passes 64-bit values as two 32-bit words: 2^32 + 5 becomes hi 1 and lo 5.
    split_64(samples_delivered, position->hi, position->lo);
    split_64(uint64_t(last_switch_ns), stamp->hi, stamp->lo);
    return ASE_OK;
}

// The caller fills in channel and isInput, and the rest is filled in here. A channel is active
// when the present buffers include it.
ASIOError SimDriver::getChannelInfo(ASIOChannelInfo* info) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (!initialised) return ASE_NotPresent;
    if (info == nullptr) return ASE_InvalidParameter;
    int32_t channels = info->isInput ? settings.inputs : settings.outputs;
    if (info->channel < 0 || info->channel >= channels) return ASE_InvalidParameter;
    info->isActive = ASIOFalse;
    for (const SimChannelBuffers& channel : buffers)
        if ((channel.is_input != 0) == (info->isInput != 0) && channel.channel == info->channel)
            info->isActive = ASIOTrue;
    info->channelGroup = 0;
    info->type = sim_channel_type(settings, info->channel);
    // Names count from 1, so output channel 0 is "Output 1".
    std::string name = (info->isInput ? "Input " : "Output ") + std::to_string(info->channel + 1);
    copy_text(info->name, sizeof info->name, name);
    return ASE_OK;
}

// All arguments are checked before anything changes, so a refused call leaves the driver as it
// was. The halves stay the driver's own; the host gets pointers into them.
ASIOError SimDriver::createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames,
                                   ASIOCallbacks* callbacks) {
    std::unique_lock<std::mutex> lock(state_lock);
    sim_log_line(log, "createBuffers %d %d", count, frames);
    if (!initialised) return ASE_NotPresent;
    if (buffers_created) return ASE_InvalidMode;
    if (infos == nullptr || count <= 0 || callbacks == nullptr) return ASE_InvalidParameter;
    if (frames < settings.buffer_min || frames > settings.buffer_max) return ASE_InvalidMode;
    for (int32_t i = 0; i < count; ++i) {
        int32_t channels = infos[i].isInput ? settings.inputs : settings.outputs;
        if (infos[i].channelNum < 0 || infos[i].channelNum >= channels) return ASE_InvalidParameter;
        if (asio_sample_bytes(sim_channel_type(settings, infos[i].channelNum)) == 0)
            return ASE_InvalidMode;
    }
    sim_crash_if_due(settings.crash, SimCrashPoint::create_buffers);

    // Buffers set aside by disposeBuffers may still be written by a late switch, so they are freed
    // only when no switch thread is left.
    if (switch_threads_alive == 0) retired_buffers.clear();
    buffers.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        SimChannelBuffers& channel = buffers[size_t(i)];
        channel.is_input = infos[i].isInput ? ASIOTrue : ASIOFalse;
        channel.channel = infos[i].channelNum;
        channel.type = sim_channel_type(settings, channel.channel);
        size_t half_bytes = size_t(frames) * size_t(asio_sample_bytes(channel.type));
        // One block holds both halves: 256 frames of 4 bytes make 1024 bytes a half, so the second
        // begins at byte 1024 of 2048. The zeros make an input read as silence.
        channel.halves.assign(2 * half_bytes, 0);
        infos[i].buffers[0] = channel.halves.data();
        infos[i].buffers[1] = channel.halves.data() + half_bytes;
        if (channel.is_input) continue;
        recorded_types.push_back(channel.type);
        recorded_halves[0].push_back(channel.halves.data());
        recorded_halves[1].push_back(channel.halves.data() + half_bytes);
    }
    buffer_frames = frames;
    host_callbacks = callbacks;
    buffers_created = true;
    // Sent once in the driver's life: a host that answers a reset request by creating its buffers
    // again would otherwise get the same request each time.
    if (settings.messages_in_create.empty() || create_messages_sent) return ASE_OK;

    // The host may act on a message at once, even close us from inside it.
    create_messages_sent = true;
    hold();
    lock.unlock();
    // Uses the argument and not the member, which a dispose from inside a message sets to null.
    for (int32_t selector : settings.messages_in_create) send_message(callbacks, selector);
    drop();
    return ASE_OK;
}

ASIOError SimDriver::disposeBuffers() {
    std::unique_lock<std::mutex> lock(state_lock);
    sim_log_line(log, "disposeBuffers");
    if (!initialised) return ASE_NotPresent;
    if (!buffers_created) return ASE_InvalidMode;
    // Stopping comes first, so no new switch can begin on buffers that are about to go.
    stop_locked(lock);
    // A switch still in flight writes into these buffers until it returns.
    if (!wait_for_other_threads(lock, false)) retired_buffers.push_back(std::move(buffers));
    // Moving a vector hands over its storage, so the host's pointers into retired buffers stay
    // valid. When nothing was retired, this frees the halves.
    buffers.clear();
    recorded_types.clear();
    recorded_halves[0].clear();
    recorded_halves[1].clear();
    buffer_frames = 0;
    host_callbacks = nullptr;
    buffers_created = false;
    // Ended here because the next buffers may have other channels, types or sizes.
    wav_recording_finish(recording);
    return ASE_OK;
}

ASIOError SimDriver::controlPanel() {
    return ASE_NotPresent;  // the sim has no panel; its settings live in its registration
}

ASIOError SimDriver::future(int32_t selector, void* argument) {
    if (!initialised) return ASE_NotPresent;
    // The monitor request is the one selector known here. It is logged and has no other effect.
    if (selector != kAsioSetInputMonitor) return ASE_NotPresent;
    if (argument == nullptr) return ASE_InvalidParameter;
    const ASIOInputMonitor* monitor = static_cast<const ASIOInputMonitor*>(argument);
    sim_log_line(log, "future %d input=%d output=%d gain=%d state=%d pan=%d", selector,
                 monitor->input, monitor->output, monitor->gain, monitor->state, monitor->pan);
    // future has its own success code, which differs from ASE_OK.
    return ASE_SUCCESS;
}

ASIOError SimDriver::outputReady() {
    sim_log_line(log, "outputReady");
    if (!initialised) return ASE_NotPresent;
    // ASE_NotPresent tells the host that the driver makes no use of this call.
    return settings.output_ready ? ASE_OK : ASE_NotPresent;
}
