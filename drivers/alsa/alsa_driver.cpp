/*
 * Presents one ALSA playback device to a host as an output-only ASIO driver. The host calls init,
 * then createBuffers, then start; each start builds a run with its own references to device,
 * layout and buffers and hands it to a device thread. Two locks order the work: control_lock
 * serialises the calls that change the driver, and state_lock guards the fields for short moments.
 * When both are needed control_lock comes first, and state_lock is not held while the device is
 * opened or configured or a run is stopped, so queries can still answer then.
 */
#include "alsa_driver.h"

#include <cmath>

#include "driver_support.h"

namespace {

// How long stop waits for a buffer switch in flight before it abandons the device thread
// to the host (see alsa_thread.h).
constexpr int32_t stop_wait_ms = 1000;

}  // namespace

AlsaDriver::AlsaDriver(const AlsaSettings& settings_, const std::string& description_)
    : settings(settings_), description(description_) {}

AlsaDriver::~AlsaDriver() = default;

int32_t AlsaDriver::QueryInterface(const AsioGuid& iid, void** object) {
    if (object == nullptr) return com_null_pointer;
    // IUnknown is the only interface answered. The reference added here is the caller's to
    // release.
    if (same_guid(iid, iunknown_id)) {
        AddRef();
        *object = this;
        return com_ok;
    }
    *object = nullptr;
    return com_no_interface;
}

uint32_t AlsaDriver::AddRef() { return ++references; }

uint32_t AlsaDriver::Release() {
    const uint32_t left = --references;
    if (left != 0) return left;
    {
        // This block must end before the delete, so that control_lock is released while it still
        // exists.
        std::lock_guard<std::mutex> control(control_lock);
        stop_run();
        release_buffers();
    }
    delete this;  // a device thread still running holds the device itself
    return 0;
}

ASIOBool AlsaDriver::init(void* /*system_handle*/) {
    std::lock_guard<std::mutex> control(control_lock);
    // A repeated init keeps the open device and its layout.
    if (initialised()) return ASIOTrue;
    std::string message;
    std::shared_ptr<AlsaDevice> opened;
    AlsaLayout chosen;
    // Settings with a problem are reported without touching the device. The work is done on locals
    // and stored only on success, so a failed init leaves the driver uninitialised and can be
    // tried again.
    if (!settings.problem.empty()) {
        message = settings.problem;
    } else {
        opened = alsa_device_open(settings.device, message);
        // A device that cannot be played is let go at once, for other programs.
        if (opened != nullptr && !alsa_device_choose_layout(*opened, settings, chosen, message))
            opened.reset();
    }
    std::lock_guard<std::mutex> hold(state_lock);
    if (opened == nullptr) {
        error_message = message;
        return ASIOFalse;
    }
    device = opened;
    layout = chosen;
    error_message = "No error";
    return ASIOTrue;
}

void AlsaDriver::getDriverName(char name[32]) {
    if (name != nullptr) copy_text(name, 32, description.empty() ? "Zorvalin ALSA" : description);
}

int32_t AlsaDriver::getDriverVersion() { return 1; }

// The returned reference keeps the run alive after the lock is dropped, even when stop_run clears
// the field meanwhile.
std::shared_ptr<AlsaRun> AlsaDriver::current_run() {
    std::lock_guard<std::mutex> hold(state_lock);
    return running.run;
}

void AlsaDriver::getErrorMessage(char text[124]) {
    if (text == nullptr) return;
    // Must come before state_lock is taken below, since current_run locks it too. A failure of the
    // present run goes ahead of the stored message.
    const std::shared_ptr<AlsaRun> run = current_run();
    const std::string failure = run != nullptr ? alsa_run_failure(*run) : std::string();
    std::lock_guard<std::mutex> hold(state_lock);
    copy_text(text, 124, failure.empty() ? error_message : failure);
}

ASIOError AlsaDriver::start() {
    std::lock_guard<std::mutex> control(control_lock);
    const std::shared_ptr<AlsaRun> run = current_run();
    if (run != nullptr) {
        // Starting a healthy run again changes nothing. A failed run is stopped first, which sets
        // device_failed, so start_run then answers ASE_HWMalfunction.
        if (alsa_run_failure(*run).empty()) return ASE_OK;
        stop_run();  // keeps the run's message
    }
    return start_run();
}

// The caller holds control_lock, which keeps the layout and buffers unchanged while state_lock is
// released in the middle.
ASIOError AlsaDriver::start_run() {
    std::unique_lock<std::mutex> hold(state_lock);
    if (!initialised()) return ASE_NotPresent;
    if (halves == nullptr) return ASE_InvalidMode;
    if (device_failed) return ASE_HWMalfunction;
    auto run = std::make_shared<AlsaRun>();
    run->device = device;
    run->layout = layout;
    run->host = host;
    // Keeps the memory behind the raw pointers below alive for as long as the run exists.
    run->halves_owner = halves;
    const size_t half_bytes =
        static_cast<size_t>(layout.period) * static_cast<size_t>(layout.format->bytes);
    // With 512 frames of 4 bytes the second half starts at byte 2048. Outputs the host did not ask
    // for get null in both halves, so the index stays the channel number.
    for (const std::vector<uint8_t>& output : *halves) {
        run->halves[0].push_back(output.empty() ? nullptr : output.data());
        run->halves[1].push_back(output.empty() ? nullptr : output.data() + half_bytes);
    }
    hold.unlock();

    std::string message;
    if (!alsa_device_configure(*run->device, run->layout, message)) {
        hold.lock();
        error_message = message;
        return ASE_HWMalfunction;
    }
    hold.lock();
    if (!alsa_run_start(running, run)) {
        error_message = "No thread could be started for the ALSA device";
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

ASIOError AlsaDriver::stop() {
    std::lock_guard<std::mutex> control(control_lock);
    if (!initialised()) return ASE_NotPresent;
    stop_run();
    return ASE_OK;
}

// The caller holds control_lock but not state_lock. The run is taken out of the field first and
// waited for afterwards, so a buffer switch that calls a query method is not blocked by this wait.
void AlsaDriver::stop_run() {
    AlsaRunThread ending;
    {
        std::lock_guard<std::mutex> hold(state_lock);
        ending = std::move(running);
        running = AlsaRunThread{};
    }
    if (ending.run == nullptr) return;
    alsa_run_stop(ending, stop_wait_ms);
    // Read after the stop, to include a failure that came while the run was ending. It is kept
    // here because the run is no longer reachable through the driver.
    const std::string failure = alsa_run_failure(*ending.run);
    if (failure.empty()) return;
    std::lock_guard<std::mutex> hold(state_lock);
    device_failed = true;
    error_message = failure;
}

ASIOError AlsaDriver::getChannels(int32_t* inputs, int32_t* outputs) {
    std::lock_guard<std::mutex> hold(state_lock);
    if (!initialised()) return ASE_NotPresent;
    if (inputs == nullptr || outputs == nullptr) return ASE_InvalidParameter;
    *inputs = 0;
    *outputs = layout.channels;
    return ASE_OK;
}

// The device's buffer is ahead of what it plays.
ASIOError AlsaDriver::getLatencies(int32_t* input, int32_t* output) {
    std::lock_guard<std::mutex> hold(state_lock);
    if (!initialised()) return ASE_NotPresent;
    // The answer is the whole device buffer: 4 periods of 512 frames give 2048.
    if (input == nullptr || output == nullptr) return ASE_InvalidParameter;
    *input = 0;
    *output = layout.period * layout.periods;
    return ASE_OK;
}

ASIOError AlsaDriver::getBufferSize(int32_t* min, int32_t* max, int32_t* preferred,
                                    int32_t* granularity) {
    std::lock_guard<std::mutex> hold(state_lock);
    if (!initialised()) return ASE_NotPresent;
    // Minimum, maximum and preferred are all the layout's period, the one size createBuffers
    // accepts.
    if (min == nullptr || max == nullptr || preferred == nullptr || granularity == nullptr)
        return ASE_InvalidParameter;
    *min = layout.period;
    *max = layout.period;
    *preferred = layout.period;
    *granularity = 0;
    return ASE_OK;
}

ASIOError AlsaDriver::canSampleRate(double rate) {
    std::shared_ptr<AlsaDevice> asked;
    AlsaLayout current;
    {
        std::lock_guard<std::mutex> hold(state_lock);
        if (!initialised()) return ASE_NotPresent;
        // Copied so that the device can be asked without state_lock, as that may wait for the
        // device's own lock.
        asked = device;
        current = layout;
    }
    // The negated test also turns away NaN, and the range check keeps the cast below defined. A
    // rate of 44100.5 fails the floor comparison.
    if (!(rate >= 1.0 && rate <= 4294967295.0) || std::floor(rate) != rate) return ASE_NoClock;
    return alsa_device_takes_rate(*asked, current, static_cast<uint32_t>(rate)) ? ASE_OK
                                                                                : ASE_NoClock;
}

ASIOError AlsaDriver::getSampleRate(double* rate) {
    std::lock_guard<std::mutex> hold(state_lock);
    if (!initialised()) return ASE_NotPresent;
    if (rate == nullptr) return ASE_InvalidParameter;
    *rate = static_cast<double>(layout.rate);
    return ASE_OK;
}

// A new rate while running restarts the run at it.
ASIOError AlsaDriver::setSampleRate(double rate) {
    std::lock_guard<std::mutex> control(control_lock);
    // canSampleRate takes only state_lock, so calling it under control_lock is fine.
    const ASIOError accepted = canSampleRate(rate);
    if (accepted != ASE_OK) return accepted;
    const bool was_running = current_run() != nullptr;
    {
        std::lock_guard<std::mutex> hold(state_lock);
        // Asking for the present rate leaves a running device uninterrupted.
        if (layout.rate == static_cast<uint32_t>(rate)) return ASE_OK;
    }
    // The run holds its own copy of the layout, so the new rate reaches the device only through a
    // new run. If the restart fails, the new rate stays set and the driver is stopped.
    if (was_running) stop_run();
    {
        std::lock_guard<std::mutex> hold(state_lock);
        layout.rate = static_cast<uint32_t>(rate);
    }
    return was_running ? start_run() : ASE_OK;
}

ASIOError AlsaDriver::getClockSources(ASIOClockSource* clocks, int32_t* count) {
    if (clocks == nullptr || count == nullptr || *count < 1) return ASE_InvalidParameter;
    // The single clock has index 0, the only reference setClockSource accepts, and is marked as
    // current.
    clocks[0] = ASIOClockSource{0, -1, 0, ASIOTrue, {}};
    copy_text(clocks[0].name, sizeof clocks[0].name, "Device clock");
    *count = 1;
    return ASE_OK;
}

ASIOError AlsaDriver::setClockSource(int32_t reference) {
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

// The frames handed to the device since the start, as of the last buffer switch.
ASIOError AlsaDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) {
    std::shared_ptr<AlsaRun> run;
    {
        std::lock_guard<std::mutex> hold(state_lock);
        if (!initialised()) return ASE_NotPresent;
        if (position == nullptr || stamp == nullptr) return ASE_InvalidParameter;
        // The reference taken here lets the counters be read after the lock is dropped, even if
        // the run is stopped meanwhile.
        run = running.run;
    }
    if (run == nullptr) return ASE_SPNotAdvancing;
    split_64(run->frames_switched.load(), position->hi, position->lo);
    split_64(static_cast<uint64_t>(run->last_switch_ns.load()), stamp->hi, stamp->lo);
    return ASE_OK;
}

ASIOError AlsaDriver::getChannelInfo(ASIOChannelInfo* info) {
    std::lock_guard<std::mutex> hold(state_lock);
    if (!initialised()) return ASE_NotPresent;
    if (info == nullptr || info->isInput || info->channel < 0 || info->channel >= layout.channels)
        return ASE_InvalidParameter;
    // An output is active when createBuffers gave it memory; the others have empty vectors.
    info->isActive = halves != nullptr && !(*halves)[static_cast<size_t>(info->channel)].empty()
                         ? ASIOTrue
                         : ASIOFalse;
    info->channelGroup = 0;
    info->type = layout.format->type;
    // Names count from 1, so channel 0 is "Output 1".
    copy_text(info->name, sizeof info->name, "Output " + std::to_string(info->channel + 1));
    return ASE_OK;
}

ASIOError AlsaDriver::createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames,
                                    ASIOCallbacks* callbacks) {
    std::lock_guard<std::mutex> control(control_lock);
    std::lock_guard<std::mutex> hold(state_lock);
    if (!initialised()) return ASE_NotPresent;
    // Buffers must be disposed of before new ones are made.
    if (halves != nullptr) return ASE_InvalidMode;
    if (infos == nullptr || count <= 0 || callbacks == nullptr) return ASE_InvalidParameter;
    if (frames != layout.period) return ASE_InvalidMode;
    // Built aside and stored only at the end, so a refused request leaves the driver without
    // buffers.
    auto created =
        std::make_shared<std::vector<std::vector<uint8_t>>>(static_cast<size_t>(layout.channels));
    const size_t half_bytes =
        static_cast<size_t>(frames) * static_cast<size_t>(layout.format->bytes);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t channel = infos[i].channelNum;
        if (infos[i].isInput || channel < 0 || channel >= layout.channels)
            return ASE_InvalidParameter;
        std::vector<uint8_t>& output = (*created)[static_cast<size_t>(channel)];
        // A vector that already has bytes marks an output claimed by an earlier entry.
        if (!output.empty()) return ASE_InvalidParameter;  // the same output twice
        output.assign(2 * half_bytes, 0);
    }
    // The host's entries are written only once all of them have passed. The vectors are not
    // resized afterwards, so these pointers hold until the memory is released.
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* both = (*created)[static_cast<size_t>(infos[i].channelNum)].data();
        infos[i].buffers[0] = both;
        infos[i].buffers[1] = both + half_bytes;
    }
    halves = created;
    // Only the pointer is kept, so the host's callbacks must stay valid until the buffers are
    // disposed of.
    host = callbacks;
    return ASE_OK;
}

ASIOError AlsaDriver::disposeBuffers() {
    std::lock_guard<std::mutex> control(control_lock);
    {
        std::lock_guard<std::mutex> hold(state_lock);
        if (!initialised()) return ASE_NotPresent;
        if (halves == nullptr) return ASE_InvalidMode;
    }
    // state_lock is already released, since stop_run takes it itself. The run ends before the
    // buffers are let go.
    stop_run();
    release_buffers();
    return ASE_OK;
}

void AlsaDriver::release_buffers() {
    std::lock_guard<std::mutex> hold(state_lock);
    halves.reset();  // a device thread abandoned in a switch keeps its own reference
    host = nullptr;
}

ASIOError AlsaDriver::controlPanel() {
    return ASE_NotPresent;  // the settings live in the registration
}

// No selector is supported.
ASIOError AlsaDriver::future(int32_t /*selector*/, void* /*argument*/) { return ASE_NotPresent; }

// Each half is written to the device as soon as the switch returns.
ASIOError AlsaDriver::outputReady() { return ASE_NotPresent; }
