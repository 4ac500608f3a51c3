#include "sim_driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "sample_types.h"

namespace {

std::atomic<int32_t> live_objects{0};

// Set on each callback thread to the driver it serves, so that calls the host makes from
// inside a callback are recognised.
thread_local const SimDriver* callback_thread_owner = nullptr;

constexpr AsioGuid iunknown_id = {0x00000000, 0x0000, 0x0000,
                                  {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr int32_t com_ok = 0;
constexpr int32_t com_no_interface = static_cast<int32_t>(0x80004002u);
constexpr int32_t com_null_pointer = static_cast<int32_t>(0x80004003u);

bool same_guid(const AsioGuid& a, const AsioGuid& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void copy_text(char* destination, size_t capacity, const std::string& text) {
    size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void split_64(uint64_t value, uint32_t& hi, uint32_t& lo) {
    hi = uint32_t(value >> 32);
    lo = uint32_t(value);
}

}  // namespace

int32_t sim_driver_live_objects() {
    return live_objects.load();
}

SimDriver::SimDriver(const SimSettings& settings_, const std::string& description_,
                     const AsioGuid* interface_id)
    : settings(settings_), description(description_) {
    if (interface_id != nullptr) {
        class_id = *interface_id;
        has_class_id = true;
    }
    recording.base_path = settings.record_path;
    sim_log_open(log, settings.log_path);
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
    sim_log_line(log, "AddRef %u", count);
    return count;
}

uint32_t SimDriver::Release() {
    uint32_t left = --references;
    sim_log_line(log, "Release %u", left);
    if (left != 0) return left;
    std::unique_lock<std::mutex> lock(state_lock);
    stop_locked(lock);
    wait_for_other_threads(lock);
    if (threads_alive > 0) {
        // Released from inside a callback: that thread deletes the driver on its way out.
        delete_when_threads_end = true;
        return 0;
    }
    lock.unlock();
    delete this;
    return 0;
}

ASIOBool SimDriver::init(void* /*system_handle*/) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (!settings.problem.empty()) error_message = settings.problem;
    else if (!settings.init_ok) error_message = settings.init_error;
    else {
        initialised = true;
        error_message = "No error";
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

ASIOError SimDriver::start() {
    std::lock_guard<std::mutex> guard(state_lock);
    sim_log_line(log, "start");
    if (!initialised) return ASE_NotPresent;
    if (!buffers_created) return ASE_InvalidMode;
    if (running) return ASE_OK;
    running = true;
    current_run += 1;
    samples_delivered = 0;
    threads_alive += 1;
    worker = std::thread(&SimDriver::callback_loop, this, current_run);
    return ASE_OK;
}

ASIOError SimDriver::stop() {
    std::unique_lock<std::mutex> lock(state_lock);
    sim_log_line(log, "stop");
    if (!initialised) return ASE_NotPresent;
    stop_locked(lock);
    return ASE_OK;
}

bool SimDriver::called_from_callback_thread() const {
    return callback_thread_owner == this;
}

void SimDriver::stop_locked(std::unique_lock<std::mutex>& lock) {
    if (!running) return;
    running = false;
    uint64_t ended_run = current_run;
    current_run += 1;  // no switch starts after this point
    wav_recording_flush(recording);
    wake.notify_all();
    if (!worker.joinable()) return;
    std::thread ending = std::move(worker);
    if (ending.get_id() == std::this_thread::get_id()) {
        ending.detach();  // stopped from inside a callback: the thread ends on its own
        return;
    }
    // A switch in flight is waited for, by default not for ever: a host may stop us while
    // holding a lock that its own switch is waiting for.
    auto ended = [&] { return newest_ended_run >= ended_run; };
    bool has_ended = true;
    if (settings.stop_wait_ms < 0) wake.wait(lock, ended);
    else has_ended = wake.wait_for(lock, std::chrono::milliseconds(settings.stop_wait_ms), ended);
    if (!has_ended) {
        ending.detach();
        return;
    }
    lock.unlock();
    ending.join();
    lock.lock();
}

void SimDriver::wait_for_other_threads(std::unique_lock<std::mutex>& lock) {
    int32_t own = called_from_callback_thread() ? 1 : 0;
    wake.wait(lock, [&] { return threads_alive <= own; });
}

void SimDriver::callback_loop(uint64_t run) {
    callback_thread_owner = this;
    std::unique_lock<std::mutex> lock(state_lock);
    auto next = std::chrono::steady_clock::now();
    int32_t half = 0;
    while (run == current_run) {
        if (settings.pacing == SimPacing::realtime) {
            wake.wait_until(lock, next, [&] { return run != current_run; });
            if (run != current_run) break;
        }
        ASIOCallbacks* host = host_callbacks;
        lock.unlock();
        sim_log_line(log, "bufferSwitch %d", half);
        host->bufferSwitch(half, ASIOTrue);
        lock.lock();
        if (run != current_run) break;
        record_half(half);
        samples_delivered += uint64_t(buffer_frames);
        last_switch_ns = now_ns();
        half = 1 - half;

        auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(buffer_frames / sample_rate));
        next += period;
        auto now = std::chrono::steady_clock::now();
        if (now - next > 4 * period) next = now;  // after a stall, no burst to catch up
    }
    newest_ended_run = std::max(newest_ended_run, run);
    threads_alive -= 1;
    bool delete_now = delete_when_threads_end && threads_alive == 0;
    wake.notify_all();
    lock.unlock();
    if (delete_now) delete this;
}

void SimDriver::record_half(int32_t half) {
    if (recording.base_path.empty()) return;
    wav_recording_append(recording, recorded_halves[half], recorded_types, buffer_frames,
                         sample_rate);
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
    *output = settings.latency_out;
    return ASE_OK;
}

ASIOError SimDriver::getBufferSize(int32_t* min, int32_t* max, int32_t* preferred,
                                   int32_t* granularity) {
    if (!initialised) return ASE_NotPresent;
    if (min == nullptr || max == nullptr || preferred == nullptr || granularity == nullptr)
        return ASE_InvalidParameter;
    *min = settings.buffer_min;
    *max = settings.buffer_max;
    *preferred = settings.buffer_preferred;
    *granularity = settings.buffer_granularity;
    return ASE_OK;
}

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
    sample_rate = rate;
    return ASE_OK;
}

ASIOError SimDriver::getClockSources(ASIOClockSource* clocks, int32_t* count) {
    if (!initialised) return ASE_NotPresent;
    if (clocks == nullptr || count == nullptr || *count < 1) return ASE_InvalidParameter;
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
    split_64(samples_delivered, position->hi, position->lo);
    split_64(uint64_t(last_switch_ns), stamp->hi, stamp->lo);
    return ASE_OK;
}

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
    std::string name = (info->isInput ? "Input " : "Output ") + std::to_string(info->channel + 1);
    copy_text(info->name, sizeof info->name, name);
    return ASE_OK;
}

ASIOError SimDriver::createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames,
                                   ASIOCallbacks* callbacks) {
    std::lock_guard<std::mutex> guard(state_lock);
    sim_log_line(log, "createBuffers %d %d", count, frames);
    if (!initialised) return ASE_NotPresent;
    if (buffers_created) return ASE_InvalidMode;
    if (infos == nullptr || count <= 0 || callbacks == nullptr) return ASE_InvalidParameter;
    if (frames < settings.buffer_min || frames > settings.buffer_max) return ASE_InvalidMode;
    for (int32_t i = 0; i < count; ++i) {
        int32_t channels = infos[i].isInput ? settings.inputs : settings.outputs;
        if (infos[i].channelNum < 0 || infos[i].channelNum >= channels) return ASE_InvalidParameter;
        if (sample_type_bytes(sim_channel_type(settings, infos[i].channelNum)) == 0)
            return ASE_InvalidMode;
    }

    buffers.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        SimChannelBuffers& channel = buffers[size_t(i)];
        channel.is_input = infos[i].isInput ? ASIOTrue : ASIOFalse;
        channel.channel = infos[i].channelNum;
        channel.type = sim_channel_type(settings, channel.channel);
        size_t half_bytes = size_t(frames) * size_t(sample_type_bytes(channel.type));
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
    return ASE_OK;
}

ASIOError SimDriver::disposeBuffers() {
    std::unique_lock<std::mutex> lock(state_lock);
    sim_log_line(log, "disposeBuffers");
    if (!initialised) return ASE_NotPresent;
    if (!buffers_created) return ASE_InvalidMode;
    stop_locked(lock);
    // A switch still in flight writes into these buffers until it returns.
    wait_for_other_threads(lock);
    buffers.clear();
    recorded_types.clear();
    recorded_halves[0].clear();
    recorded_halves[1].clear();
    buffer_frames = 0;
    host_callbacks = nullptr;
    buffers_created = false;
    wav_recording_finish(recording);
    return ASE_OK;
}

ASIOError SimDriver::controlPanel() {
    return ASE_NotPresent;  // the sim has no panel; its settings live in its registration
}

ASIOError SimDriver::future(int32_t selector, void* argument) {
    if (!initialised) return ASE_NotPresent;
    if (selector != kAsioSetInputMonitor) return ASE_NotPresent;
    if (argument == nullptr) return ASE_InvalidParameter;
    const ASIOInputMonitor* monitor = static_cast<const ASIOInputMonitor*>(argument);
    sim_log_line(log, "future %d input=%d output=%d gain=%d state=%d pan=%d", selector,
                 monitor->input, monitor->output, monitor->gain, monitor->state, monitor->pan);
    return ASE_SUCCESS;
}

ASIOError SimDriver::outputReady() {
    sim_log_line(log, "outputReady");
    if (!initialised) return ASE_NotPresent;
    return settings.output_ready ? ASE_OK : ASE_NotPresent;
}
