/*
 * Drives one JACK client from ASIO calls: init opens it, createBuffers registers, activates and
 * connects the ports, start lets the cycles already running call the host, and release_buffers
 * undoes a set of buffers on disposal, failure or the last Release. Sound goes from the host's
 * bufferSwitch into storage, and process_cycle copies it to the ports. Host calls that use the
 * client or the channels hold calls_lock, except getSamplePosition and the first steps of stop;
 * JACK's threads and the watch go without that lock and rely on atomics. Once server_gone or
 * server_silent is set it stays set, so playing again takes a new driver object.
 */
#include "jack_driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "driver_support.h"
#include "jack_server_news.h"

namespace {

// The fewest outputs offered when the settings give no number, so a server with no matching ports
// still shows a stereo pair.
constexpr int32_t least_outputs = 2;
// How long the close of a client waits once its server has ended.
constexpr int32_t ended_server_limit_ms = 300;

// Channels count from 0 and port names from 1: channel 0 is "out_1". The name serves both as the
// JACK port's and as the one getChannelInfo shows.
std::string port_short_name(int32_t channel) { return "out_" + std::to_string(channel + 1); }

// The driver objects left to JACK, for good (JACK may still call them).
std::mutex kept_lock;
// The vector is on the heap and never deleted, so no destructor at process exit takes it away from
// kept drivers. Callers hold kept_lock.
std::vector<JackDriver*>& kept_drivers() {
    static std::vector<JackDriver*>* const kept = new std::vector<JackDriver*>();
    return *kept;
}

}  // namespace

// Nothing here touches JACK; the client is opened by init, so a problem in the settings can still
// be told through getErrorMessage.
JackDriver::JackDriver(const JackSettings& settings_, const std::string& description_)
    : settings(settings_), description(description_), server_key(jack_server_key(settings_.server_name)) {}

// Runs only from Release, after close_client has joined the watch thread: destroying a std::thread
// that is still joinable would end the process.
JackDriver::~JackDriver() = default;

// IUnknown is the one identity answered, and the caller gets a reference of its own to release.
int32_t JackDriver::QueryInterface(const AsioGuid& iid, void** object) {
    if (object == nullptr) return com_null_pointer;
    if (same_guid(iid, iunknown_id)) {
        AddRef();
        *object = this;
        return com_ok;
    }
    *object = nullptr;
    // The caller's pointer has been cleared by now, so a host that ignores the result does not use
    // an old value.
    return com_no_interface;
}

uint32_t JackDriver::AddRef() { return ++references; }

// The object starts with one reference. At zero it is deleted only if the client was closed;
// otherwise it stays in kept_drivers. close_client has let go of calls_lock before the delete, and
// the count is returned from a local because the object may no longer exist.
uint32_t JackDriver::Release() {
    const uint32_t left = --references;
    if (left == 0 && close_client()) delete this;
    return left;
}

bool JackDriver::close_client() {
    std::lock_guard<std::mutex> hold(calls_lock);
    // The ports and the activation belong to the client, so they go while it is still open.
    release_buffers();
    // With no client, JACK holds no pointer to this object and it may be deleted.
    if (client == nullptr) return true;
    int result = 0;
    if (server_gone && !server_silent) {
        // libjack can hold up the close of a client whose server has ended (its own threads
        // may keep its process-wide lock): waited for briefly, so that the host hears of the
        // end at once. The server counts as ended, not silent, either way.
        if (jack_call_bounded([c = client] { return jack_client_close(c); }, ended_server_limit_ms, result,
                              &calls_left)) {
            client = nullptr;
            return true;
        }
    } else if (!server_silent && ask_server([c = client] { return jack_client_close(c); }, result)) {
        client = nullptr;
        return true;
    }
    // JACK may still call the driver through the client it kept: the driver stays, where
    // leak checkers can see it.
    std::lock_guard<std::mutex> hold_kept(kept_lock);
    // Reached when the server was already silent or when the close outlasted its limit. client
    // keeps its value, since a close given up on may still be working on it.
    kept_drivers().push_back(this);
    return false;
}

// Whether a driver object kept on this server still has a call inside libjack: one to a
// server that still does not answer, or a close that libjack holds up after the server
// ended. An open now would wait behind it for nothing, or run beside that close, which
// libjack does not survive.
bool JackDriver::kept_driver_still_waits(bool& server_ended) {
    std::lock_guard<std::mutex> hold_kept(kept_lock);
    for (const JackDriver* kept : kept_drivers()) {
        // calls_left falls back to 0 once the late calls return, so a kept driver blocks new ones
        // on its server only for as long as one is stuck.
        if (kept->server_key != server_key || kept->calls_left.load() == 0) continue;
        // Written only when the answer is true; the caller sets its own starting value.
        server_ended = kept->server_gone.load();
        return true;
    }
    return false;
}

// Called by host calls through ask_server and by the watch thread, which does not hold calls_lock;
// both fields are atomic for that reason.
void JackDriver::server_gave_no_answer() {
    server_silent = true;
    running = false;
}

std::vector<std::string> JackDriver::target_ports() {
    std::vector<std::string> names;
    const bool system_ports = settings.targets.empty();
    // The ports wanted are JACK inputs, as those take what our outputs give. The settings' text is
    // a name pattern to JACK; without one, a null pattern matches any name and the physical flag
    // narrows the list to the hardware's playback ports.
    const char** ports = jack_get_ports(
        client, system_ports ? nullptr : settings.targets.c_str(), JACK_DEFAULT_AUDIO_TYPE,
        system_ports ? JackPortIsPhysical | JackPortIsInput : JackPortIsInput);
    if (ports == nullptr) return names;
    // The list ends with a null pointer. The names are copied out because jack_free releases the
    // array.
    for (const char** port = ports; *port != nullptr; ++port) names.push_back(*port);
    jack_free(ports);
    return names;
}

ASIOBool JackDriver::init(void* /*system_handle*/) {
    std::lock_guard<std::mutex> hold(calls_lock);
    // A second init opens nothing; it tells whether the client from the first still works.
    if (client != nullptr) return usable() ? ASIOTrue : ASIOFalse;
    if (!settings.problem.empty()) {
        error_message = settings.problem;
        return ASIOFalse;
    }
    // Used only to word the failure: an open that JACK refuses reads as "has ended" if the server
    // was seen to end, else as "is not running".
    const bool ended = jack_server_has_ended(server_key);
    bool waiting_for_end = false;
    // Asked before the open, which could otherwise get stuck behind the earlier driver's call.
    if (kept_driver_still_waits(waiting_for_end)) {
        error_message = waiting_for_end ? "The JACK server has ended" : "The JACK server did not answer";
        return ASIOFalse;
    }
    bool answered = true;
    client = jack_open_bounded(settings.client_name, settings.server_name, settings.answer_limit_ms,
                               answered);
    if (client == nullptr) {
        if (!answered) error_message = "The JACK server did not answer";
        else error_message = ended ? "The JACK server has ended" : "The JACK server is not running";
        return ASIOFalse;
    }
    jack_server_note_open(server_key);
    // JACK takes callbacks only while a client is inactive, so they are set here, well before
    // createBuffers activates it.
    jack_set_process_callback(client, on_process, this);
    jack_set_buffer_size_callback(client, on_buffer_size, this);
    jack_on_info_shutdown(client, on_shutdown, this);
    // A number in the settings wins. Otherwise it is the count of target ports, but at least two:
    // 8 ports give 8 outputs, 1 or none gives 2. The count is fixed here and does not follow ports
    // that appear later.
    device_outputs = settings.outputs > 0
                         ? settings.outputs
                         : std::max(least_outputs, static_cast<int32_t>(target_ports().size()));
    error_message = "No error";
    return ASIOTrue;
}

void JackDriver::getDriverName(char name[32]) {
    if (name != nullptr) copy_text(name, 32, description.empty() ? "Zorvalin JACK" : description);
}

int32_t JackDriver::getDriverVersion() { return 1; }

// The server's state comes before the stored message, because a callback or the watch can set
// those flags without touching error_message, which calls_lock guards.
void JackDriver::getErrorMessage(char text[124]) {
    std::lock_guard<std::mutex> hold(calls_lock);
    if (text == nullptr) return;
    if (server_silent) copy_text(text, 124, "The JACK server did not answer");
    else if (server_gone) copy_text(text, 124, "The JACK server has ended");
    else copy_text(text, 124, error_message);
}

ASIOError JackDriver::start() {
    std::lock_guard<std::mutex> hold(calls_lock);
    if (!usable()) return ASE_NotPresent;
    if (!buffers_ready) return ASE_InvalidMode;
    // A start while running changes nothing, so the half order and the position carry on.
    if (running) return ASE_OK;
    // Both are reset before running is set: from that moment a cycle may read next_half and add to
    // frames_played.
    next_half = 0;
    frames_played = 0;
    running = true;
    return ASE_OK;
}

// Waits only for a cycle copying a half to the ports, never for one inside the buffer
// switch: the host may stop us while holding the lock that its switch is waiting for. Such
// a cycle finds the driver stopped when the switch returns and plays silence instead.
ASIOError JackDriver::stop() {
    // Pairs with process_cycle, which sets copying before it reads running: either the cycle sees
    // the stop, or the wait below sees the cycle copying. It comes before calls_lock so that
    // another host call holding the lock cannot delay the silence.
    running = false;
    while (copying.load()) std::this_thread::yield();
    std::lock_guard<std::mutex> hold(calls_lock);
    return usable() ? ASE_OK : ASE_NotPresent;
}

ASIOError JackDriver::getChannels(int32_t* inputs, int32_t* outputs) {
    std::lock_guard<std::mutex> hold(calls_lock);
    if (!usable()) return ASE_NotPresent;
    if (inputs == nullptr || outputs == nullptr) return ASE_InvalidParameter;
    *inputs = 0;
    *outputs = device_outputs;
    return ASE_OK;
}

// The output latency is the longest playback latency JACK reports for our ports, which
// covers the ports they feed; with no port connected yet, that of the target ports.
ASIOError JackDriver::getLatencies(int32_t* input, int32_t* output) {
    std::lock_guard<std::mutex> hold(calls_lock);
    if (!usable()) return ASE_NotPresent;
    if (input == nullptr || output == nullptr) return ASE_InvalidParameter;
    // The largest figure wins: ports reporting 256 and 512 frames give 512. Without buffers there
    // are no channels, and it stays 0.
    jack_nframes_t longest = 0;
    for (const OutputChannel& channel : channels) {
        jack_latency_range_t range{};
        jack_port_get_latency_range(channel.port, JackPlaybackLatency, &range);
        longest = std::max(longest, range.max);
    }
    if (longest == 0) {
        for (const std::string& name : target_ports()) {
            jack_port_t* port = jack_port_by_name(client, name.c_str());
            if (port == nullptr) continue;
            jack_latency_range_t range{};
            jack_port_get_latency_range(port, JackPlaybackLatency, &range);
            longest = std::max(longest, range.max);
        }
    }
    // When no port reports a latency, one period is the answer rather than 0.
    if (longest == 0) longest = jack_get_buffer_size(client);
    *input = 0;
    *output = static_cast<int32_t>(longest);
    return ASE_OK;
}

ASIOError JackDriver::getBufferSize(int32_t* min, int32_t* max, int32_t* preferred,
                                    int32_t* granularity) {
    std::lock_guard<std::mutex> hold(calls_lock);
    if (!usable()) return ASE_NotPresent;
    if (min == nullptr || max == nullptr || preferred == nullptr || granularity == nullptr)
        return ASE_InvalidParameter;
    // One size is offered, so the step is 0: a period of 256 gives 256, 256, 256 and 0.
    const int32_t period = static_cast<int32_t>(jack_get_buffer_size(client));
    *min = period;
    *max = period;
    *preferred = period;
    *granularity = 0;
    return ASE_OK;
}

ASIOError JackDriver::canSampleRate(double rate) {
    std::lock_guard<std::mutex> hold(calls_lock);
    if (!usable()) return ASE_NotPresent;
    // JACK's rate is a whole number that a double holds exactly, so plain equality is enough.
    return rate == static_cast<double>(jack_get_sample_rate(client)) ? ASE_OK : ASE_NoClock;
}

ASIOError JackDriver::getSampleRate(double* rate) {
    std::lock_guard<std::mutex> hold(calls_lock);
    if (!usable()) return ASE_NotPresent;
    if (rate == nullptr) return ASE_InvalidParameter;
    *rate = static_cast<double>(jack_get_sample_rate(client));
    return ASE_OK;
}

// Changes nothing: the rate already in use is accepted, and another is refused as in
// canSampleRate.
ASIOError JackDriver::setSampleRate(double rate) {
    std::lock_guard<std::mutex> hold(calls_lock);
    if (!usable()) return ASE_NotPresent;
    return rate == static_cast<double>(jack_get_sample_rate(client)) ? ASE_OK : ASE_NoClock;
}

// The answer is fixed and needs neither client nor lock. count comes in as the room in clocks and
// goes out as 1.
ASIOError JackDriver::getClockSources(ASIOClockSource* clocks, int32_t* count) {
    if (clocks == nullptr || count == nullptr || *count < 1) return ASE_InvalidParameter;
    // Source 0 is the current one, and -1 ties it to no channel.
    clocks[0] = ASIOClockSource{0, -1, 0, ASIOTrue, {}};
    copy_text(clocks[0].name, sizeof clocks[0].name, "JACK");
    *count = 1;
    return ASE_OK;
}

ASIOError JackDriver::setClockSource(int32_t reference) {
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

// Takes no calls_lock, so the host can ask from inside bufferSwitch even while release_buffers,
// holding that lock, waits for the same cycle to end.
ASIOError JackDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) {
    if (!usable()) return ASE_NotPresent;
    if (position == nullptr || stamp == nullptr) return ASE_InvalidParameter;
    if (!running) return ASE_SPNotAdvancing;
    // Frames are counted after their half is copied, so during a switch the position is where that
    // half begins: with a period of 256, the third switch after a start reads 512.
    split_64(frames_played, position->hi, position->lo);
    split_64(static_cast<uint64_t>(last_cycle_ns.load()), stamp->hi, stamp->lo);
    return ASE_OK;
}

ASIOError JackDriver::getChannelInfo(ASIOChannelInfo* info) {
    std::lock_guard<std::mutex> hold(calls_lock);
    if (!usable()) return ASE_NotPresent;
    if (info == nullptr) return ASE_InvalidParameter;
    // The host fills in isInput and channel; there are no inputs, and channel must lie below
    // device_outputs.
    if (info->isInput || info->channel < 0 || info->channel >= device_outputs)
        return ASE_InvalidParameter;
    // A channel is active only if the present set of buffers includes it.
    info->isActive = ASIOFalse;
    for (const OutputChannel& channel : channels)
        if (channel.channel == info->channel) info->isActive = ASIOTrue;
    info->channelGroup = 0;
    info->type = ASIOSTFloat32LSB;
    copy_text(info->name, sizeof info->name, port_short_name(info->channel));
    return ASE_OK;
}

// Checks the arguments, registers the ports, lays out the halves, publishes them to process_cycle,
// then activates, watches and connects. A failure once the layout has begun goes through
// release_buffers, which copes with a half-built set.
ASIOError JackDriver::createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames,
                                    ASIOCallbacks* callbacks) {
    std::lock_guard<std::mutex> hold(calls_lock);
    if (!usable()) return ASE_NotPresent;
    if (buffers_ready) return ASE_InvalidMode;
    if (infos == nullptr || count <= 0 || callbacks == nullptr) return ASE_InvalidParameter;
    if (frames != static_cast<int32_t>(jack_get_buffer_size(client))) return ASE_InvalidMode;
    // The whole list is checked before anything is registered or written, so a refused request
    // leaves JACK and infos untouched.
    for (int32_t i = 0; i < count; ++i) {
        if (infos[i].isInput || infos[i].channelNum < 0 || infos[i].channelNum >= device_outputs)
            return ASE_InvalidParameter;
    }

    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) names.push_back(port_short_name(infos[i].channelNum));
    std::vector<jack_port_t*> ports;
    const bool answered = ask_server(
        [c = client, names] {
            // Works on copies of the client pointer and the names, as it may outlive this call. It
            // stops at the first refusal, leaving a null as the last entry.
            std::vector<jack_port_t*> registered;
            for (const std::string& name : names) {
                registered.push_back(jack_port_register(c, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                        JackPortIsOutput, 0));
                if (registered.back() == nullptr) break;
            }
            return registered;
        },
        ports);
    if (!answered) return ASE_HWMalfunction;

    const size_t half_samples = static_cast<size_t>(frames);
    // Two halves for each channel, one channel after another, starting silent. Two channels of 256
    // frames make 1024 floats: channel entry 1 has half 0 at 512 and half 1 at 768. The vector
    // must not be resized while the host holds these pointers.
    storage.assign(2 * half_samples * static_cast<size_t>(count), 0.0f);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t channel = infos[i].channelNum;
        // If the third of four ports was refused, ports has three entries and the null at index 2
        // ends the loop there.
        jack_port_t* port = static_cast<size_t>(i) < ports.size() ? ports[i] : nullptr;
        if (port == nullptr) {
            // The ports accepted so far are already in channels, so this unregisters them.
            release_buffers();
            error_message = "JACK refused the port " + names[i];
            return ASE_HWMalfunction;
        }
        float* halves = storage.data() + 2 * half_samples * static_cast<size_t>(i);
        channels.push_back(OutputChannel{channel, port, halves});
        infos[i].buffers[0] = halves;
        infos[i].buffers[1] = halves + half_samples;
    }
    buffer_frames = frames;
    host = callbacks;
    reset_sent = false;
    // Set last, and before the activation: a cycle that sees it true may use channels, storage,
    // host and buffer_frames.
    buffers_ready = true;
    int activated = -1;
    if (!ask_server([c = client] { return jack_activate(c); }, activated) || activated != 0) {
        release_buffers();
        if (!server_silent) error_message = "JACK did not activate the client";
        return ASE_HWMalfunction;
    }
    start_watch();
    // Comes after the activation because JACK connects only the ports of active clients.
    if (settings.connect && !connect_outputs()) {
        release_buffers();
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

// Output N to target port N, where there is one. False when JACK did not answer.
bool JackDriver::connect_outputs() {
    const std::vector<std::string> targets = target_ports();
    std::vector<std::pair<std::string, std::string>> links;
    for (const OutputChannel& channel : channels) {
        // Targets go by channel number, not by place in the host's list: channel 1 alone still
        // feeds the second target, and with two targets channel 2 stays unconnected.
        if (static_cast<size_t>(channel.channel) >= targets.size()) continue;
        links.emplace_back(jack_port_name(channel.port), targets[channel.channel]);
    }
    int result = 0;
    return ask_server(
        [c = client, links] {
            // The result of each connect is not looked at, so a link JACK turns down does not fail
            // createBuffers. The latencies are recomputed afterwards so that getLatencies takes in
            // the new links.
            for (const auto& [from, to] : links) jack_connect(c, from.c_str(), to.c_str());
            return jack_recompute_total_latencies(c);
        },
        result);
}

void JackDriver::start_watch() {
    // Quiet time counts from here; a value left from an earlier set of buffers would make the
    // server look silent at once.
    last_heard_ns = now_ns();
    watch_stop = false;
    watch = std::thread([this] { watch_cycles(); });
}

void JackDriver::stop_watch() {
    // No watch was started, or it has been joined already. A watch that returned by itself is
    // still joinable and is joined below.
    if (!watch.joinable()) return;
    {
        // Changed under the lock so that the watch cannot miss it between testing watch_stop and
        // going to sleep. Joining while the caller holds calls_lock works because watch_cycles
        // never takes that lock.
        std::lock_guard<std::mutex> hold(watch_lock);
        watch_stop = true;
    }
    watch_wake.notify_all();
    watch.join();
}

// A JACK server that stops (a stopped or hung process) breaks no call of ours: only its
// cycles stop coming. Then the server is asked something; one that answers is merely not
// running our client (a graph that does not include it), one that does not is given up on
// the answer limit after its last cycle.
void JackDriver::watch_cycles() {
    // The watch looks ten times per limit: a limit of 2000 ms gives a look every 200 ms, and one
    // below 10 ms gives a look every 1 ms.
    const int64_t limit_ns = int64_t{settings.answer_limit_ms} * 1000000;
    const int32_t look_ms = std::max(settings.answer_limit_ms / 10, 1);
    const int64_t look_ns = int64_t{look_ms} * 1000000;
    std::unique_lock<std::mutex> hold(watch_lock);
    while (!watch_wake.wait_for(hold, std::chrono::milliseconds(look_ms), [this] { return watch_stop; })) {
        const int64_t heard = last_heard_ns.load();
        const int64_t quiet_ns = now_ns() - heard;
        // The server has ended or a host call has given up on it, so there is nothing left to find
        // out.
        if (!usable()) return;
        if (quiet_ns < look_ns) continue;
        // Released during the question, so that stop_watch can set watch_stop without waiting for
        // the answer.
        hold.unlock();
        // Only what is left of the limit is waited, but at least one look. With a limit of 2000
        // ms, 300 ms of quiet leaves 1700 ms, and 1950 ms of quiet still gives 200 ms.
        const int32_t wait_ms = static_cast<int32_t>(std::max(limit_ns - quiet_ns, look_ns) / 1000000);
        bool asked = false;
        const bool answered = jack_call_bounded(
            [c = client] {
                // What the lookup finds does not matter; that it returns at all is the answer.
                char* uuid = jack_get_uuid_for_client_name(c, jack_get_client_name(c));
                if (uuid != nullptr) jack_free(uuid);
                return true;
            },
            wait_ms, asked, &calls_left);
        hold.lock();
        // The server is given up on only if it gave no answer, nobody is stopping the watch and no
        // cycle has begun since the question was prepared.
        if (answered || watch_stop || last_heard_ns.load() != heard) continue;
        // The flags are set before the host is told, so calls it makes in response already fail as
        // for a silent server.
        server_gave_no_answer();
        request_host_reset();
        return;
    }
}

// The caller holds calls_lock. Used by disposeBuffers, close_client and a failing createBuffers,
// so each step allows for its part not being there.
void JackDriver::release_buffers() {
    // First, because cycles stop after the deactivation and the watch would take that for a quiet
    // server.
    stop_watch();
    running = false;
    // Clearing the flag keeps later cycles away from channels; its old value tells whether there
    // is an activation to undo.
    const bool had_buffers = buffers_ready.exchange(false);
    int result = 0;
    if (usable() && had_buffers) ask_server([c = client] { return jack_deactivate(c); }, result);
    // jack_deactivate has waited for the cycle in flight; this makes that visible to tools
    // that do not see inside JACK, and covers a server that is gone or silent.
    while (cycles_inside.load() != 0) std::this_thread::yield();
    // usable is asked again, since the deactivation above may just have found the server silent.
    if (usable() && !channels.empty()) {
        std::vector<jack_port_t*> ports;
        for (const OutputChannel& channel : channels) ports.push_back(channel.port);
        ask_server(
            [c = client, ports] {
                for (jack_port_t* port : ports) jack_port_unregister(c, port);
                return 0;
            },
            result);
    }
    // Freed only now that no cycle is inside and none can get past buffers_ready.
    channels.clear();
    storage.clear();
    buffer_frames = 0;
    host = nullptr;
}

ASIOError JackDriver::disposeBuffers() {
    std::lock_guard<std::mutex> hold(calls_lock);
    // Tests client rather than usable, so that buffers can be disposed of after the server has
    // ended or gone silent.
    if (client == nullptr) return ASE_NotPresent;
    if (!buffers_ready) return ASE_InvalidMode;
    release_buffers();
    return ASE_OK;
}

ASIOError JackDriver::controlPanel() { return ASE_NotPresent; }

ASIOError JackDriver::future(int32_t /*selector*/, void* /*argument*/) { return ASE_NotPresent; }

// Tells the host that this driver makes no use of the call.
ASIOError JackDriver::outputReady() { return ASE_NotPresent; }

int JackDriver::on_process(jack_nframes_t frames, void* driver) {
    static_cast<JackDriver*>(driver)->process_cycle(frames);
    return 0;
}

void JackDriver::process_cycle(jack_nframes_t frames) {
    // Raised before buffers_ready is read: either this cycle sees the flag cleared, or
    // release_buffers sees the count and waits before freeing channels.
    cycles_inside.fetch_add(1);
    // Noted even when stopped or without buffers, because the watch cares only that cycles come.
    last_heard_ns.store(now_ns());
    if (buffers_ready.load()) {
        const int32_t half_frames = buffer_frames.load();
        const int32_t half = next_half.load();
        bool switched = false;
        // A cycle of another length than the buffers calls no switch and plays silence.
        if (running.load() && static_cast<int32_t>(frames) == half_frames) {
            // Moved on before the switch, so that a stop and start made by the host inside it
            // keeps its reset to half 0.
            next_half.store(1 - half);
            host.load()->bufferSwitch(half, ASIOTrue);
            switched = true;
        }
        // Set only after the switch has returned; stop would otherwise wait on a host that is
        // itself waiting in stop.
        copying.store(true);
        const bool playing = switched && running.load();  // not stopped during the switch
        // The offset picks the half just filled: with 256 frames, half 1 starts 256 floats into
        // the channel's halves. The silent case writes zeros, as a port's buffer is not cleared
        // for us.
        for (const OutputChannel& channel : channels) {
            float* out = static_cast<float*>(jack_port_get_buffer(channel.port, frames));
            if (playing) std::memcpy(out, channel.halves + half * half_frames, frames * sizeof(float));
            else std::memset(out, 0, frames * sizeof(float));
        }
        copying.store(false);
        if (playing) {
            // Silent cycles do not count, so the position moves only with sound the host supplied.
            frames_played.fetch_add(frames);
            last_cycle_ns.store(now_ns());
        }
    }
    // The last step, as release_buffers may free the channels as soon as the count is 0.
    cycles_inside.fetch_sub(1);
}

void JackDriver::request_host_reset() {
    ASIOCallbacks* callbacks = host.load();
    // The watch, a new period and a shutdown may all come here; the exchange lets only the first
    // one through. createBuffers clears the mark for the next set.
    if (callbacks == nullptr || reset_sent.exchange(true)) return;
    callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
}

int JackDriver::on_buffer_size(jack_nframes_t frames, void* driver) {
    JackDriver* self = static_cast<JackDriver*>(driver);
    // A report of the period already in use is ignored; only a different one makes the present
    // buffers unusable.
    if (self->buffers_ready && static_cast<int32_t>(frames) != self->buffer_frames) {
        self->request_host_reset();
    }
    return 0;
}

void JackDriver::on_shutdown(jack_status_t /*code*/, const char* /*reason*/, void* driver) {
    JackDriver* self = static_cast<JackDriver*>(driver);
    // Recorded under the server's name, so that a driver object made later can say the server
    // ended.
    jack_server_note_end(self->server_key);
    // Set before the host is asked to reset, so its next calls already see the end. The client is
    // not closed here; close_client does that on the host's last Release.
    self->server_gone = true;
    self->running = false;
    self->request_host_reset();
}
