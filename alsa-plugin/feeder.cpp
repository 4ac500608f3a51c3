// The feeder thread: starts the server when the stream first starts, opens the stream,
// moves the frames the program has written to the server (never more than its room, so a
// write never waits inside the server), sleeps on the library's room signal, drains,
// drops, and notices the underruns the server counts.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "zorvalin_pcm.h"

namespace {
// How long one call of the drain waits before the feeder looks at its requests again (a
// drop from another thread ends a drain within this).
constexpr int32_t drain_step_ms = 20;
// The longest sleep on the room signal before the room is asked again. The signal comes
// within a period or a quarter of the server's rings; this only bounds a signal lost.
constexpr int room_signal_limit_ms = 50;
// The longest time between two looks at the server's underrun count while the feeder moves
// frames (an underrun reaches the program as an xrun within about this).
constexpr int underrun_check_ms = 50;
}  // namespace

// How long the feeder sleeps, with nothing to send, before it looks at the program's
// buffer again (a write the program made without a call that kicks it): a quarter period,
// 1 to 10 ms.
int ZorvalinPcm::room_poll_interval_ms() const {
    const int period_ms = rate > 0 ? static_cast<int>(period_size * 1000 / static_cast<snd_pcm_uframes_t>(rate)) : 10;
    return std::clamp(period_ms / 4, 1, 10);
}

void ZorvalinPcm::feeder_main() {
    std::unique_lock<std::mutex> held(lock);
    while (!quit) {
        feeder_handle_requests(held);
        if (quit) break;
        if (!running || failed || xrun) {
            held.unlock();
            feeder_wait(-1);
            held.lock();
            continue;
        }
        if (client == nullptr) {
            held.unlock();
            if (!feeder_start_server()) feeder_fail("the server did not start");
            held.lock();
            continue;
        }
        if (!stream_open) {
            held.unlock();
            feeder_open_stream();
            held.lock();
            continue;
        }
        if (paused) {
            held.unlock();
            feeder_wait(-1);
            held.lock();
            continue;
        }
        const snd_pcm_uframes_t waiting = frames_waiting();
        if (waiting > 0) {
            feeder_move(held, waiting);
            continue;
        }
        if (draining && !drain_done) {
            const uint64_t at = epoch;
            held.unlock();
            const int32_t answer = zorvalin_drain(client, drain_step_ms);
            held.lock();
            if (answer == ZORVALIN_NO_ANSWER) {
                held.unlock();
                feeder_fail("the server stopped answering while draining");
                held.lock();
                continue;
            }
            if (answer == 0 && epoch == at && draining) {
                drain_done = true;
                // What the drain left behind the end (silence on a device kept open) is not
                // the next stream's: end this one, the next start opens another.
                zorvalin_end_stream(client, config.keep_open ? 1 : 0);
                stream_open = false;
                server_paused = false;
                update_ready();
                changed.notify_all();
            }
            continue;
        }
        // Everything written has gone to the server: wait for the program to write more. Should
        // the server run dry now, the program is late.
        program_ran_dry = true;
        wants_data = true;
        held.unlock();
        // A write that fills the buffer between the program's last call into the plug-in and
        // the feeder's wait calls nothing that kicks (alsa-lib reads the pointer before it
        // copies): look at the buffer again after a short while however the program waits.
        if (frames_waiting() == 0 || !wants_data.exchange(false)) feeder_wait(room_poll_interval_ms());
        held.lock();
        wants_data = false;
    }
}

void ZorvalinPcm::feeder_handle_requests(std::unique_lock<std::mutex>&) {
    // A stop, a prepare, a drop or a pause may have changed the server's room.
    known_room = -1;
    if (drop_pending) {
        drop_pending = false;
        if (client != nullptr && stream_open) {
            zorvalin_seek(client, 0);
            heard = INT64_MIN;
            if (server_paused) {
                zorvalin_pause(client, 0);
                server_paused = false;
            }
        }
    }
    if (reopen_pending) {
        reopen_pending = false;
        if (client != nullptr && stream_open) {
            zorvalin_end_stream(client, config.keep_open ? 1 : 0);
            stream_open = false;
            server_paused = false;
        }
    }
}

bool ZorvalinPcm::feeder_start_server() {
    ZorvalinStartFailure failure{};
    ZorvalinClient* started =
        zorvalin_start(config.server.empty() ? nullptr : config.server.c_str(), 20000,
                       config.instance_set ? config.instance.c_str() : nullptr, &failure);
    if (started == nullptr) {
        char text[256];
        zorvalin_start_failure_text(&failure, text, sizeof text);
        SNDERR("zorvalin: the server did not start: %s", text);
        return false;
    }
    // A driver that crashes the server: the library starts a fresh one and plays on.
    zorvalin_set_restart(started, 3, 60000);
    const int32_t index = resolve_driver(started, config);
    if (index < 0) {
        SNDERR("zorvalin: no driver \"%s\" among the server's drivers", config.driver.c_str());
        zorvalin_quit(started, 3000);
        return false;
    }
    ZorvalinSettings settings{};
    settings.driver_index = index;
    settings.buffer_depth = config.buffer_depth;
    settings.first_channel = config.first_channel;
    settings.keep_device_open = config.keep_open ? 1 : 0;
    settings.resample_enabled = config.resample_rate != 0 ? 1 : 0;
    settings.resample_rate = config.resample_rate;
    settings.resample_quality = config.resample_quality;
    if (zorvalin_store_settings(started, &settings) != 0) {
        SNDERR("zorvalin: the server refused the settings");
        zorvalin_quit(started, 3000);
        return false;
    }
    std::lock_guard<std::mutex> held(lock);
    client = started;
    room_waiter_client = started;
    driver_index = index;
    known_room = -1;
    return true;
}

bool ZorvalinPcm::feeder_open_stream() {
    int32_t want_rate, want_bits, want_channels;
    {
        std::lock_guard<std::mutex> held(lock);
        want_rate = rate;
        want_bits = format.bits_word;
        want_channels = channels;
    }
    const int32_t latency = zorvalin_open_stream(client, want_rate, want_bits, want_channels);
    if (latency < 0) {
        char text[256] = "the server stopped answering";
        ZorvalinOpenFailure why{};
        if (latency != ZORVALIN_NO_ANSWER && zorvalin_open_failure(client, &why) == 0) {
            zorvalin_open_failure_text(&why, text, sizeof text);
        }
        // What the device takes may have changed since the cache was written: the next
        // open offers what it takes now.
        if (latency != ZORVALIN_NO_ANSWER) refresh_cache();
        feeder_fail(std::string("the stream was refused: ") + text);
        return false;
    }
    {
        std::lock_guard<std::mutex> held(lock);
        stream_open = true;
        heard = INT64_MIN;
        largest_room = 0;
        open_rate = want_rate;
        open_bits = want_bits;
        open_channels = want_channels;
        server_paused = false;
        underrun_base_pending = true;
        if (paused && zorvalin_pause(client, 1) != ZORVALIN_NO_ANSWER) server_paused = true;
    }
    refresh_cache();
    return true;
}

void ZorvalinPcm::refresh_cache() {
    ZorvalinDeviceInfo info{};
    if (zorvalin_device_info(client, driver_index, &info) != 0 || info.reason != ZORVALIN_OPEN_OK ||
        info.outputs <= 0 || info.rate_count <= 0) {
        return;
    }
    DeviceCaps fresh;
    fresh.driver_index = driver_index;
    fresh.driver_name.assign(info.driver_name, strnlen(info.driver_name, sizeof info.driver_name));
    fresh.outputs = info.outputs;
    fresh.rates.assign(info.rates, info.rates + std::min(info.rate_count, ZORVALIN_MAX_DEVICE_RATES));
    fresh.buffer_preferred = info.buffer_preferred_frames;
    fresh.latency_frames = info.output_latency_frames;
    const std::string key = device_cache_key(config);
    device_cache_write(device_cache_path(key), key, fresh);
}

// The server's underrun count costs a round trip, and in steady play the room answered is
// a small part of the rings. The rings can only have run dry when the room answered is
// most of them (only the feeder fills them); in case an underrun fell between an answer and
// the write after it, the count is also asked at least every underrun_check_ms.
bool ZorvalinPcm::underrun_check_due(int32_t room) {
    largest_room = std::max(largest_room, room);
    const auto now = std::chrono::steady_clock::now();
    if (!underrun_base_pending && room < largest_room / 2 &&
        now - last_underrun_check < std::chrono::milliseconds(underrun_check_ms)) {
        return false;
    }
    last_underrun_check = now;
    return true;
}

void ZorvalinPcm::feeder_check_underruns(std::unique_lock<std::mutex>&) {
    const int64_t count = zorvalin_underrun_frames(client);
    if (count < 0) return;
    const bool program_was_late = program_ran_dry;
    program_ran_dry = false;
    if (underrun_base_pending || count < underrun_base) {
        underrun_base = count;
        underrun_base_pending = false;
        return;
    }
    if (count > underrun_base) {
        underrun_base = count;
        if (!running || draining || paused) return;
        if (program_was_late) {
            // The server played silence after every frame the program wrote: the program
            // did not keep up.
            xrun = true;
            update_ready();
            changed.notify_all();
        } else {
            // Frames waited in the buffer all along: the feeder was late (a loaded machine
            // did not run it), not the program. A sound card never reports an xrun while its
            // buffer holds frames, and the program's recovery would throw the whole buffer
            // away: play on.
            feeder_late_underruns += 1;
        }
    }
}

bool ZorvalinPcm::feeder_move(std::unique_lock<std::mutex>& held, snd_pcm_uframes_t waiting) {
    const int32_t frame_bytes = format.sample_bytes * channels;
    const snd_pcm_uframes_t want = std::max<snd_pcm_uframes_t>(1, std::min(waiting, period_size));
    const uint64_t at = epoch;
    const int32_t want_bytes = static_cast<int32_t>(want) * frame_bytes;
    int32_t room = known_room;
    if (room < 0) {
        held.unlock();
        room = zorvalin_arm_writable(client, want_bytes);
        held.lock();
        armed_for = want_bytes;
    }
    known_room = -1;
    if (room == ZORVALIN_NO_ANSWER) {
        held.unlock();
        feeder_fail("the server stopped answering");
        held.lock();
        return true;
    }
    if (epoch != at || !running) return true;
    if (room == ZORVALIN_PAUSED) {
        held.unlock();
        feeder_wait(-1);
        held.lock();
        return false;
    }
    if (room > 0 && underrun_check_due(room)) {
        feeder_check_underruns(held);
        if (xrun) return true;
    }
    snd_pcm_uframes_t frames = std::min<snd_pcm_uframes_t>(frames_waiting(),
                                                           static_cast<snd_pcm_uframes_t>(std::max(room, 0)) /
                                                               static_cast<snd_pcm_uframes_t>(frame_bytes));
    if (frames == 0) {
        const uint64_t kicks_before = kicks.load();
        const int32_t armed = armed_for;
        held.unlock();
        const bool signalled = zorvalin_wait_room_signal(client, room_signal_limit_ms) != 0;
        ++feeder_wakeups;
        held.lock();
        // The signal says the room armed for is there (or a quarter of the rings, when that
        // is less): written on that word, without asking again. A kick asks again.
        if (signalled && kicks.load() == kicks_before && epoch == at) {
            known_room = std::min(armed, largest_room / 4);
            if (known_room < frame_bytes) known_room = -1;
        }
        return false;
    }
    const snd_pcm_channel_area_t* areas = snd_pcm_ioplug_mmap_areas(&io);
    uint8_t* base = static_cast<uint8_t*>(areas[0].addr) + areas[0].first / 8;
    while (frames > 0) {
        const snd_pcm_uframes_t position = taken.load();
        const snd_pcm_uframes_t offset = position % buffer_size;
        const snd_pcm_uframes_t chunk = std::min(frames, buffer_size - offset);
        const uint8_t* data = base + offset * static_cast<snd_pcm_uframes_t>(frame_bytes);
        const size_t bytes = chunk * static_cast<size_t>(frame_bytes);
        if (format.shift_24_to_32) {
            shift_24_to_32(data, repacked.data(), chunk * static_cast<size_t>(channels));
            data = repacked.data();
        }
        // The last piece goes with the arming for the next: one exchange per refill.
        const bool last = chunk == frames;
        const int32_t answer = last ? zorvalin_write_and_arm(client, data, static_cast<int32_t>(bytes), want_bytes)
                                    : zorvalin_write(client, data, static_cast<int32_t>(bytes));
        if (answer == ZORVALIN_NO_STREAM || (!last && answer == 1)) {
            // No stream any more (a reset the device did not survive): open it again.
            stream_open = false;
            return true;
        }
        if (answer < 0 && answer != ZORVALIN_PAUSED) {
            held.unlock();
            feeder_fail("the server stopped answering");
            held.lock();
            return true;
        }
        if (last) {
            armed_for = want_bytes;
            known_room = answer >= 0 ? answer : -1;
            if (answer >= 0) largest_room = std::max(largest_room, answer);
        }
        const snd_pcm_uframes_t next = position + chunk;
        taken = next >= boundary ? next - boundary : next;
        frames_moved += chunk;
        frames -= chunk;
    }
    update_ready();
    changed.notify_all();
    return true;
}

void ZorvalinPcm::feeder_wait(int timeout_ms) {
    struct pollfd fds[1] = {{kick_fd, POLLIN, 0}};
    const int answer = poll(fds, 1, timeout_ms);
    ++feeder_wakeups;
    if (answer > 0 && (fds[0].revents & POLLIN) != 0) {
        uint64_t kicks = 0;
        (void)!read(kick_fd, &kicks, sizeof kicks);
    }
}

void ZorvalinPcm::feeder_fail(const std::string& what) {
    SNDERR("zorvalin: %s", what.c_str());
    std::lock_guard<std::mutex> held(lock);
    failed = true;
    update_ready();
    changed.notify_all();
}
