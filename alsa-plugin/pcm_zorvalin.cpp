// The alsa-lib entry point of "type zorvalin" and the ioplug callbacks: hardware
// constraints from what the device takes, the pointer, delay, poll, drain, pause and drop.
// The feeder thread that moves the frames is in feeder.cpp.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

#include "zorvalin_pcm.h"

namespace {

// Rates a resampling definition offers: the standard ones the resampler converts between.
constexpr unsigned int resampled_rates[] = {8000,  11025, 16000, 22050, 24000,  32000, 44100,
                                            48000, 64000, 88200, 96000, 176400, 192000};
// Ranges wide enough for every client: a few milliseconds of period up to seconds of buffer.
constexpr unsigned int period_bytes_min = 64;
constexpr unsigned int period_bytes_max = 4u << 20;
constexpr unsigned int buffer_bytes_min = 256;
constexpr unsigned int buffer_bytes_max = 32u << 20;
// An upper limit offered while the device's outputs are unknown; a count the device cannot take is
// then refused when the stream is opened.
constexpr unsigned int channels_when_unknown = 64;

// Relies on private_data being set before snd_pcm_ioplug_create, as the entry point does.
ZorvalinPcm* of(snd_pcm_ioplug_t* io) { return static_cast<ZorvalinPcm*>(io->private_data); }

int cb_start(snd_pcm_ioplug_t* io) { return of(io)->start(); }
int cb_stop(snd_pcm_ioplug_t* io) { return of(io)->stop(); }
snd_pcm_sframes_t cb_pointer(snd_pcm_ioplug_t* io) { return of(io)->pointer(); }
// The io structure is a member of the object deleted here, so neither may be touched after the
// close callback returns.
int cb_close(snd_pcm_ioplug_t* io) {
    delete of(io);
    return 0;
}
int cb_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t* params) {
    return of(io)->hw_params(params);
}
int cb_sw_params(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
    return of(io)->sw_params(params);
}
int cb_prepare(snd_pcm_ioplug_t* io) { return of(io)->prepare(); }
int cb_drain(snd_pcm_ioplug_t* io) { return of(io)->drain(); }
int cb_pause(snd_pcm_ioplug_t* io, int enable) { return of(io)->pause(enable); }
// Must agree with poll_descriptors, which fills in exactly one entry.
int cb_poll_descriptors_count(snd_pcm_ioplug_t*) { return 1; }
int cb_poll_descriptors(snd_pcm_ioplug_t* io, struct pollfd* fds, unsigned int space) {
    return of(io)->poll_descriptors(fds, space);
}
int cb_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* fds, unsigned int count,
                    unsigned short* revents) {
    return of(io)->poll_revents(fds, count, revents);
}
void cb_dump(snd_pcm_ioplug_t* io, snd_output_t* out) { of(io)->dump(out); }
int cb_delay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* frames) { return of(io)->delay(frames); }

// Built once at load time. Each PCM keeps a pointer to this table, so it has to outlive them all.
const snd_pcm_ioplug_callback_t callbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = cb_start;
    c.stop = cb_stop;
    c.pointer = cb_pointer;
    c.close = cb_close;
    c.hw_params = cb_hw_params;
    c.sw_params = cb_sw_params;
    c.prepare = cb_prepare;
    c.drain = cb_drain;
    c.pause = cb_pause;
    c.poll_descriptors_count = cb_poll_descriptors_count;
    c.poll_descriptors = cb_poll_descriptors;
    c.poll_revents = cb_poll_revents;
    c.dump = cb_dump;
    c.delay = cb_delay;
    return c;
}();

}  // namespace

// Configuration and capabilities are copied, because the entry point passes its own locals. A null
// pointer leaves caps_known unset, and set_constraints then offers wide ranges.
ZorvalinPcm::ZorvalinPcm(const PluginConfig& config_in, const DeviceCaps* known)
    : config(config_in) {
    if (known != nullptr) {
        caps_known = true;
        caps = *known;
    }
}

// The order matters: ask the feeder to quit, wake it, join it, and only then end the client and
// close the descriptors it was using. Without the kick the join could hang, as the feeder may be
// in a poll without a timeout.
ZorvalinPcm::~ZorvalinPcm() {
    {
        std::lock_guard<std::mutex> held(lock);
        quit = true;
    }
    kick();
    if (feeder.joinable()) feeder.join();
    // Cleared before the client ends, so that a kick has no ended client to wake.
    room_waiter_client = nullptr;
    if (client != nullptr) zorvalin_quit(client, 3000);
    // Written after the join, when the feeder can no longer change the counters. Lines are
    // appended, one for each PCM closed.
    if (const char* stats = std::getenv("ZORVALIN_ALSA_STATS"); stats != nullptr && *stats != '\0') {
        if (FILE* file = std::fopen(stats, "a")) {
            std::fprintf(file, "feeder_wakeups %llu frames %llu period %lu delay_calls %llu "
                         "feeder_late_underruns %llu\n",
                         static_cast<unsigned long long>(feeder_wakeups.load()),
                         static_cast<unsigned long long>(frames_moved.load()),
                         static_cast<unsigned long>(period_size),
                         static_cast<unsigned long long>(delay_calls.load()),
                         static_cast<unsigned long long>(feeder_late_underruns.load()));
            std::fclose(file);
        }
    }
    if (app_fd >= 0) close(app_fd);
    if (kick_fd >= 0) close(kick_fd);
}

// app_fd is what the program polls; kick_fd wakes the feeder. Both are non-blocking, so reading an
// empty counter returns at once instead of stalling the caller.
bool ZorvalinPcm::make_descriptors() {
    app_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    kick_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return app_fd >= 0 && kick_fd >= 0;
}

// Needs a PCM already made by snd_pcm_ioplug_create, since the limits are attached to it. The
// first one that alsa-lib refuses ends the setup with its error.
int ZorvalinPcm::set_constraints() {
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED,
                                          SND_PCM_ACCESS_MMAP_INTERLEAVED};
    unsigned int formats[std::size(offered_formats)];
    for (size_t i = 0; i < std::size(offered_formats); ++i) {
        formats[i] = static_cast<unsigned int>(offered_formats[i]);
    }
    unsigned int max_channels = channels_when_unknown;
    if (caps_known) {
        // With 8 outputs and first_channel 6, two channels remain to offer; with first_channel 8
        // nothing remains and the open fails.
        if (caps.outputs <= config.first_channel) {
            SNDERR("zorvalin: the device has %d outputs: first_channel %d is none of them",
                   caps.outputs, config.first_channel);
            return -ENODEV;
        }
        max_channels = static_cast<unsigned int>(caps.outputs - config.first_channel);
    }
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(&io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&io, SND_PCM_IOPLUG_HW_FORMAT,
                                             std::size(formats), formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_CHANNELS, 1, max_channels)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_PERIOD_BYTES,
                                               period_bytes_min, period_bytes_max)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_BUFFER_BYTES,
                                               buffer_bytes_min, buffer_bytes_max)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0) {
        return err;
    }
    // Tested before the device's own rates, because the stream's rate need not be one of them when
    // the server resamples.
    if (config.resample_rate != 0) {
        return snd_pcm_ioplug_set_param_list(&io, SND_PCM_IOPLUG_HW_RATE, std::size(resampled_rates),
                                             resampled_rates);
    }
    if (caps_known) {
        std::vector<unsigned int> rates(caps.rates.begin(), caps.rates.end());
        return snd_pcm_ioplug_set_param_list(&io, SND_PCM_IOPLUG_HW_RATE,
                                             static_cast<unsigned int>(rates.size()), rates.data());
    }
    // Nothing is known of the device, so the whole span is offered; a rate it does not take shows
    // up as a refused stream in the feeder.
    return snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_RATE, 8000, 768000);
}

// Reads the chosen values from io, where alsa-lib has already put them, and so ignores its
// argument.
int ZorvalinPcm::hw_params(snd_pcm_hw_params_t*) {
    const StreamFormat chosen = stream_format(io.format);
    if (chosen.alsa == SND_PCM_FORMAT_UNKNOWN) return -EINVAL;
    std::lock_guard<std::mutex> held(lock);
    format = chosen;
    channels = static_cast<int32_t>(io.channels);
    rate = static_cast<int32_t>(io.rate);
    buffer_size = io.buffer_size;
    period_size = io.period_size;
    // A stream with the same rate, bits and channels stays open. Otherwise the feeder ends it on
    // its next pass, and the open that follows uses the new values.
    if (stream_open && (open_rate != rate || open_bits != format.bits_word || open_channels != channels)) {
        reopen_pending = true;
    }
    // Room for a full buffer at four bytes a sample, for example 4096 frames of 2 channels take
    // 32768 bytes. The feeder's pieces stop at the end of the buffer, so they never outgrow it.
    repacked.assign(format.shift_24_to_32 ? buffer_size * static_cast<size_t>(channels) * 4 : 0, 0);
    return 0;
}

// The boundary is where alsa-lib wraps its pointers; taken has to wrap at the same value or
// frames_waiting would count wrongly. An avail_min of 0 is raised to 1, since 0 would report a
// full buffer as having room.
int ZorvalinPcm::sw_params(snd_pcm_sw_params_t* params) {
    snd_pcm_uframes_t minimum = 1;
    snd_pcm_uframes_t wrap = 0;
    snd_pcm_sw_params_get_avail_min(params, &minimum);
    snd_pcm_sw_params_get_boundary(params, &wrap);
    std::lock_guard<std::mutex> held(lock);
    avail_min = minimum > 0 ? minimum : 1;
    boundary = wrap;
    update_ready();
    return 0;
}

int ZorvalinPcm::prepare() {
    // A failure is not cleared here or by any later call: the program has to close the PCM and
    // open it again.
    if (failed) return -EIO;
    std::lock_guard<std::mutex> held(lock);
    // The feeder and a waiting drain note the epoch before they let go of the lock. A changed
    // number tells them that what they learned meanwhile belongs to an earlier run.
    ++epoch;
    // Covers a prepare that comes before any software parameters; frames_waiting answers 0 as long
    // as the boundary is 0.
    if (boundary == 0) boundary = buffer_size;
    taken = 0;
    reported = 0;
    running = false;
    paused = false;
    draining = false;
    drain_done = false;
    xrun = false;
    // Whatever the server still holds from before (a stop the feeder has not seen yet, the
    // frames written after an underrun) is not this run's.
    drop_pending = true;
    underrun_base_pending = true;
    changed.notify_all();
    kick();
    update_ready();
    return 0;
}

int ZorvalinPcm::start() {
    if (failed) return -EIO;
    std::lock_guard<std::mutex> held(lock);
    running = true;
    // Makes the next underrun count the starting point, so silence the server played before this
    // start is not charged to the program.
    underrun_base_pending = true;
    ensure_feeder();
    kick();
    return 0;
}

int ZorvalinPcm::stop() {
    std::lock_guard<std::mutex> held(lock);
    // The end of a drain that the server has played to its end leaves nothing to drop.
    const bool played_out = draining && drain_done;
    running = false;
    draining = false;
    paused = false;
    if (!played_out) drop_pending = true;
    ++epoch;
    changed.notify_all();
    kick();
    update_ready();
    return 0;
}

// Only asks for the drain and waits; the feeder sends the remaining frames and sets drain_done.
// Calling it again while draining does not restart it, which lets a non-blocking program repeat
// the call until it gets 0.
int ZorvalinPcm::drain() {
    if (failed) return -EIO;
    std::unique_lock<std::mutex> held(lock);
    if (!draining) {
        if (!running) {
            // Prepared and never started: a drain starts it, unless there is nothing at all.
            if (frames_waiting() == 0 && !stream_open) return 0;
            running = true;
            underrun_base_pending = true;
            ensure_feeder();
        }
        draining = true;
        drain_done = false;
        kick();
    }
    update_ready();
    if (drain_done) return 0;
    // Leaves the waiting to the program, whose poll reports ready once drain_done is set.
    if (io.nonblock) return -EAGAIN;
    const uint64_t at = epoch;
    // A stop or prepare from another thread changes the epoch and so releases this wait, with 0 as
    // the answer. A failure releases it with -EIO.
    changed.wait(held, [&] { return drain_done || epoch != at || failed || quit; });
    return failed ? -EIO : 0;
}

int ZorvalinPcm::pause(int enable) {
    std::lock_guard<std::mutex> held(lock);
    paused = enable != 0;
    // server_paused holds what the server was last told, so a repeated pause sends nothing.
    // Without an open stream only paused is set, and the feeder passes it on after opening one.
    if (client != nullptr && stream_open && server_paused != paused) {
        if (zorvalin_pause(client, paused ? 1 : 0) == ZORVALIN_NO_ANSWER) return -EIO;
        server_paused = paused;
    }
    kick();
    update_ready();
    return 0;
}

// Reports how far the feeder has handed frames to the server, not what has been heard; delay adds
// what the server still holds. Errors come first, so that an xrun reaches the program through its
// next pointer query.
snd_pcm_sframes_t ZorvalinPcm::pointer() {
    if (failed) return -EIO;
    if (xrun) return -EPIPE;
    wake_for_data();
    snd_pcm_uframes_t position = taken.load();
    // While draining, the last frame stays unreported until the server has played it:
    // alsa-lib ends a drain as soon as the pointer reaches the application's.
    if (draining && !drain_done && position == io.appl_ptr && reported != position) {
        position = position == 0 ? boundary - 1 : position - 1;
    }
    reported = position;
    return static_cast<snd_pcm_sframes_t>(position);
}

int ZorvalinPcm::delay(snd_pcm_sframes_t* frames) {
    ++delay_calls;
    if (xrun) return -EPIPE;
    wake_for_data();
    std::lock_guard<std::mutex> held(lock);
    int64_t queued = 0;
    if (client != nullptr && stream_open) {
        ZorvalinStreamClock clock{};
        const int32_t answer = zorvalin_stream_clock(client, &clock);
        if (answer == 0 && clock.stream_rate > 0) {
            // Keeps the played count from running backwards between calls. The feeder resets heard
            // when it opens a stream or drops one, where the count may start again.
            heard = std::max(heard, clock.played_frames);
            // With 4800 frames written and 3840 heard, 960 are still queued.
            queued = std::max<int64_t>(0, clock.written_frames - heard);
        } else if (answer == ZORVALIN_NOT_SUPPORTED) {
            // An older server: its times in whole milliseconds.
            const int32_t written = zorvalin_written_time_ms(client);
            const int32_t played = zorvalin_play_position_ms(client);
            if (written != ZORVALIN_NO_ANSWER && played != ZORVALIN_NO_ANSWER && written > played) {
                // At 48000 Hz, 500 ms written and 480 ms played give 20 * 48000 / 1000 = 960
                // frames. The product is formed in 64 bits, as 32 would overflow beyond about 44
                // seconds.
                queued = static_cast<int64_t>(written - played) * rate / 1000;
            }
        }
    }
    *frames = static_cast<snd_pcm_sframes_t>(frames_waiting()) + static_cast<snd_pcm_sframes_t>(queued);
    return 0;
}

int ZorvalinPcm::poll_descriptors(struct pollfd* fds, unsigned int space) {
    if (space < 1) return 0;
    wake_for_data();
    update_ready();
    fds[0].fd = app_fd;
    // An eventfd signals by becoming readable, hence POLLIN on a playback PCM; poll_revents turns
    // it into the POLLOUT that programs expect.
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    return 1;
}

int ZorvalinPcm::poll_revents(struct pollfd* fds, unsigned int count, unsigned short* revents) {
    if (count < 1) return -EINVAL;
    // A program that polls after it wrote may call nothing else that tells the feeder.
    wake_for_data();
    update_ready();
    *revents = static_cast<unsigned short>(fds[0].revents & (POLLERR | POLLNVAL | POLLHUP));
    // A stream the program must look at (room, a finished drain, an underrun, a failure)
    // is reported as room: the program's next call then meets the state.
    if (ready_now()) *revents |= POLLOUT;
    return 0;
}

void ZorvalinPcm::dump(snd_output_t* out) {
    snd_output_printf(out, "Zorvalin ASIO output server: driver %s", config.driver.c_str());
    if (config.instance_set) snd_output_printf(out, ", instance %s", config.instance.c_str());
    if (config.resample_rate != 0) {
        snd_output_printf(out, ", resampling to %d Hz (quality %d)", config.resample_rate,
                          config.resample_quality);
    }
    snd_output_printf(out, "\n");
    if (io.pcm != nullptr) {
        snd_output_printf(out, "Its setup is:\n");
        snd_pcm_dump_setup(io.pcm, out);
    }
}

// The application's pointer belongs to alsa-lib and moves without this class's lock, so it is
// loaded atomically. Callers may hold the lock or not.
snd_pcm_uframes_t ZorvalinPcm::frames_waiting() const {
    const snd_pcm_uframes_t appl = __atomic_load_n(&io.appl_ptr, __ATOMIC_ACQUIRE);
    const snd_pcm_uframes_t hw = taken.load();
    if (boundary == 0) return 0;
    // Past the wrap, a boundary of 1000 with hw at 990 and appl at 20 gives 1000 - 990 + 20 = 30
    // frames.
    return appl >= hw ? appl - hw : boundary - hw + appl;
}

// The feeder sleeps in one of two places, a poll on kick_fd or the client's room wait, so both are
// woken. The counter rises first: a feeder that sees it changed asks for the room again instead of
// relying on the signal. A failed write can be ignored, because a full counter is already
// readable.
void ZorvalinPcm::kick() {
    const uint64_t one = 1;
    kicks.fetch_add(1);
    if (kick_fd >= 0) (void)!write(kick_fd, &one, sizeof one);
    ZorvalinClient* waiting_on = room_waiter_client.load();
    if (waiting_on != nullptr) zorvalin_wake_room_waiter(waiting_on);
}

void ZorvalinPcm::wake_for_data() {
    // The plain load keeps the usual case cheap. The exchange lets just one caller take the flag,
    // so several calls in a row cause a single kick until the feeder sets it again.
    if (wants_data.load(std::memory_order_relaxed) && frames_waiting() > 0 && wants_data.exchange(false)) {
        kick();
    }
}

bool ZorvalinPcm::ready_now() const {
    // Errors count as ready, or a program asleep in poll would never make the call that returns
    // them.
    if (failed || xrun) return true;
    switch (io.state) {
    case SND_PCM_STATE_PREPARED:
    case SND_PCM_STATE_RUNNING:
    case SND_PCM_STATE_PAUSED: {
        if (draining) return drain_done;
        const snd_pcm_uframes_t waiting = frames_waiting();
        const snd_pcm_uframes_t avail = waiting < buffer_size ? buffer_size - waiting : 0;
        // With a buffer of 4096 and 3000 frames waiting, 1096 are free, which is ready for an
        // avail_min of 1024 but not for 2048.
        return avail >= avail_min.load();
    }
    // Once a stop or prepare has cleared draining there is nothing left to wait for, so a poller
    // is let go then as well.
    case SND_PCM_STATE_DRAINING: return drain_done || !draining;
    default: return true;
    }
}

// Makes app_fd follow ready_now, touching it only when the answer changes. It has a lock of its
// own because some callers already hold the main one; the main lock is taken first, so nothing
// called from here may take it.
void ZorvalinPcm::update_ready() {
    std::lock_guard<std::mutex> held(ready_lock);
    const bool ready = ready_now();
    if (ready && !ready_signalled) {
        const uint64_t one = 1;
        (void)!write(app_fd, &one, sizeof one);
        ready_signalled = true;
    } else if (!ready && ready_signalled) {
        // Reading sets the eventfd's counter back to 0, after which the descriptor is no longer
        // readable and poll sleeps again.
        uint64_t count = 0;
        (void)!read(app_fd, &count, sizeof count);
        ready_signalled = false;
    }
}

// Called with the lock held, so the new thread waits at its first line until the caller has
// finished its changes. Starting it this late means a PCM opened only to be probed has no thread.
void ZorvalinPcm::ensure_feeder() {
    if (feeder_started) return;
    feeder_started = true;
    feeder = std::thread([this] { feeder_main(); });
}

// A number in the configuration wins. Otherwise names are compared without regard to case: an
// equal name is taken at once, a name that merely contains the text only if no equal one follows.
// With "Card B Pro" at 0 and "Card B" at 1, "card b" gives 1. The result is -1 when nothing
// matches.
int32_t resolve_driver(ZorvalinClient* client, const PluginConfig& config) {
    const int32_t index = plugin_config_driver_index(config);
    if (index >= 0) return index;
    const int32_t count = zorvalin_driver_count(client);
    if (count == ZORVALIN_NO_ANSWER) return -1;
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = lower(config.driver);
    int32_t partly = -1;
    for (int32_t i = 0; i < count; ++i) {
        char name[ZORVALIN_DRIVER_NAME_BYTES] = {};
        if (zorvalin_driver_name(client, i, name) != 1) continue;
        const std::string found = lower(name);
        if (found == wanted) return i;
        if (partly < 0 && found.find(wanted) != std::string::npos) partly = i;
    }
    return partly;
}

// Runs a server just for the question and ends it again whatever the answer; the feeder starts
// another one for playing. caps is written only when the answer is complete, so false leaves it
// unchanged.
bool ask_device(const PluginConfig& config, DeviceCaps& caps) {
    ZorvalinStartFailure failure{};
    ZorvalinClient* client =
        zorvalin_start(config.server.empty() ? nullptr : config.server.c_str(), 20000,
                       config.instance_set ? config.instance.c_str() : nullptr, &failure);
    if (client == nullptr) return false;
    bool ok = false;
    const int32_t index = resolve_driver(client, config);
    ZorvalinDeviceInfo info{};
    if (index >= 0 && zorvalin_device_info(client, index, &info) == 0 &&
        info.reason == ZORVALIN_OPEN_OK && info.outputs > 0 && info.rate_count > 0) {
        caps.driver_index = index;
        // The length is bounded by the array, so a name that fills it without a terminating zero
        // is still read correctly.
        caps.driver_name.assign(info.driver_name, strnlen(info.driver_name, sizeof info.driver_name));
        caps.outputs = info.outputs;
        caps.rates.assign(info.rates, info.rates + std::min(info.rate_count, ZORVALIN_MAX_DEVICE_RATES));
        caps.buffer_preferred = info.buffer_preferred_frames;
        caps.latency_frames = info.output_latency_frames;
        ok = true;
    }
    zorvalin_quit(client, 3000);
    return ok;
}

extern "C" {
#pragma GCC visibility push(default)

SND_PCM_PLUGIN_DEFINE_FUNC(zorvalin) {
    (void)root;
    if (stream != SND_PCM_STREAM_PLAYBACK) {
        SNDERR("zorvalin: %s plays; it does not capture", name);
        return -EINVAL;
    }
    PluginConfig config;
    std::string problem;
    if (plugin_config_parse(conf, config, problem) < 0) {
        SNDERR("zorvalin: %s: %s", name, problem.c_str());
        return -EINVAL;
    }
    // What the device takes: from the cache, else from a server asked now, once.
    const std::string key = device_cache_key(config);
    const std::string cache = device_cache_path(key);
    DeviceCaps caps;
    bool known = device_cache_read(cache, key, caps);
    // Should this fail too, the PCM is still opened, with the wide ranges of set_constraints. The
    // result of the cache write is ignored, as its failure only means asking again next time.
    if (!known && ask_device(config, caps)) {
        known = true;
        device_cache_write(cache, key, caps);
    }
    ZorvalinPcm* pcm = new (std::nothrow) ZorvalinPcm(config, known ? &caps : nullptr);
    if (pcm == nullptr) return -ENOMEM;
    if (!pcm->make_descriptors()) {
        delete pcm;
        return -errno;
    }
    pcm->io.version = SND_PCM_IOPLUG_VERSION;
    pcm->io.name = "Zorvalin ASIO output server";
    pcm->io.callback = &callbacks;
    pcm->io.private_data = pcm;
    // Lets alsa-lib serve plain writes through the mapped buffer, which is where the feeder reads
    // the frames.
    pcm->io.mmap_rw = 1;
    // Timestamps of the wall clock, as programs that print an xrun's length expect (aplay
    // subtracts the trigger time from gettimeofday unless the PCM says it is monotonic).
    pcm->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    int err = snd_pcm_ioplug_create(&pcm->io, name, stream, mode);
    if (err < 0) {
        // The PCM does not exist yet, so no close callback will run and the object is deleted
        // directly. After a successful create it must go through snd_pcm_ioplug_delete instead, or
        // it would be deleted twice or leave the PCM behind.
        delete pcm;
        return err;
    }
    // alsa-lib tells a plug-in of later changes only (snd_pcm_nonblock).
    pcm->io.nonblock = (mode & SND_PCM_NONBLOCK) != 0 ? 1 : 0;
    if ((err = pcm->set_constraints()) < 0) {
        snd_pcm_ioplug_delete(&pcm->io);  // closes, which deletes pcm
        return err;
    }
    *pcmp = pcm->io.pcm;
    return 0;
}

// Has to stay within the default visibility set above, because alsa-lib looks up the plug-in's
// symbols by name after loading it.
SND_PCM_PLUGIN_SYMBOL(zorvalin);

#pragma GCC visibility pop
}
