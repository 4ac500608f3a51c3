// The restart after a crash: a fresh server takes the dead one's place under the same
// names, is handed the last settings and opens the stream that was open, positioned at the
// frame written last, before the exchange that found the server gone is made again.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "client_record.h"
#include "protocol/common_buffer.h"
#include "protocol/settings_words.h"
#include "zorvalin/client.h"

namespace {

// The words a restart's own commands write over: the channels' command words, arguments
// and the start of a write's PCM, put back for the exchange made again.
constexpr size_t saved_request_bytes = pcm_data_offset + 64;

bool crash_limit_reached(RestartState& r, int64_t now) {
    std::vector<int64_t>& crashes = r.crash_times_ms;
    crashes.erase(std::remove_if(crashes.begin(), crashes.end(),
                                 [&](int64_t at) { return now - at >= r.window_ms; }),
                  crashes.end());
    crashes.push_back(now);
    return static_cast<int32_t>(crashes.size()) >= r.crash_limit;
}

int64_t resume_frame(const ZorvalinClient* c) {
    const int64_t origin = static_cast<int64_t>(c->origin_ms) * c->stream_rate / 1000;
    return origin + (c->frame_bytes > 0 ? c->bytes_since_origin / c->frame_bytes : 0);
}

// Hands the fresh server what the dead one had: the settings, the open stream, where it
// was and the partial frame written last. False when the server does not answer.
bool take_over(ZorvalinClient* c, PlatformProcess* server) {
    RestartState& r = c->restart;
    r.info.stream_reopened = 0;
    bool settings_stored = false;
    ZorvalinSettings settings{};
    {
        std::lock_guard<std::mutex> copy(c->settings_copy);
        settings_stored = c->settings_stored;
        settings = c->settings;
    }
    if (settings_stored) {
        store_settings_words(c->view, settings);
        if (!exchange_with(server, c, realtime_command_offset, realtime_store_settings,
                           c->realtime_request, c->realtime_reply)) {
            return false;
        }
    }
    if (!c->stream_open) return true;
    store_word(c->view, control_argument1_offset, c->stream_rate);
    store_word(c->view, control_argument2_offset, c->stream_bits);
    store_word(c->view, control_argument3_offset, c->stream_channels);
    if (!exchange_with(server, c, control_command_offset, control_open_stream, c->control_request,
                       c->control_reply)) {
        return false;
    }
    if (load_word(c->view, control_command_offset) < 0) {
        c->stream_open = false;  // the device refuses it now: the next write answers so
        return true;
    }
    const int64_t frame = resume_frame(c);
    const int64_t position_ms = c->stream_rate > 0 ? frame * 1000 / c->stream_rate : 0;
    store_word(c->view, control_argument1_offset, static_cast<int32_t>(position_ms));
    if (!exchange_with(server, c, control_command_offset, control_seek, c->control_request,
                       c->control_reply)) {
        return false;
    }
    // The seek lands on a whole millisecond: the origin follows it, and the frames of that
    // millisecond already written count as written since.
    const int32_t partial = c->frame_bytes > 0 ? static_cast<int32_t>(c->bytes_since_origin % c->frame_bytes) : 0;
    c->origin_ms = static_cast<int32_t>(position_ms);
    c->bytes_since_origin =
        (frame - position_ms * c->stream_rate / 1000) * c->frame_bytes + partial;
    if (partial > 0) {
        store_word(c->view, control_argument1_offset, partial);
        std::memcpy(c->view + pcm_data_offset, c->partial_frame, static_cast<size_t>(partial));
        if (!exchange_with(server, c, control_command_offset, control_write, c->control_request,
                           c->control_reply)) {
            return false;
        }
    }
    r.info.stream_reopened = 1;
    r.info.resumed_at_frame = frame;
    return true;
}

// Starts the fresh server and hands it over; the gate is closed and nothing is in flight.
bool restart_server(ZorvalinClient* c, PlatformProcess* dead) {
    RestartState& r = c->restart;
    int32_t exit_code = 0;
    process_wait(dead, 0, &exit_code);
    r.info.last_exit_code = exit_code;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    if (crash_limit_reached(r, now)) return false;
    // Signals the dead server left unanswered or unread must not reach the fresh one.
    event_wait(c->control_request, 0);
    event_wait(c->realtime_request, 0);
    event_wait(c->control_reply, 0);
    event_wait(c->realtime_reply, 0);
    int32_t reason = 0;
    PlatformProcess* fresh = start_server_process(c, &reason, &exit_code);
    if (fresh == nullptr) return false;
    uint8_t saved[saved_request_bytes];
    std::memcpy(saved, c->view, sizeof saved);
    const bool taken_over = take_over(c, fresh);
    std::memcpy(c->view, saved, sizeof saved);
    r.dead_servers.push_back(dead);
    c->server = fresh;
    r.info.restarts += 1;
    return taken_over;
}

}  // namespace

bool restart_after_crash(ZorvalinClient* c, uint32_t generation, bool holds_control_channel) {
    std::unique_lock<std::mutex> control(c->control_channel, std::defer_lock);
    if (!holds_control_channel) {
        for (;;) {
            {
                std::lock_guard<std::mutex> look(c->gate);
                if (c->generation != generation) return true;  // another thread restarted it
                if (c->restart.crash_limit == 0 || c->restart.quitting || c->restart.info.gave_up != 0) {
                    return false;
                }
            }
            if (control.try_lock()) break;
            sleep_ms(2);
        }
    }
    std::unique_lock<std::mutex> hold(c->gate);
    RestartState& r = c->restart;
    c->gate_changed.wait(hold, [c] { return !c->restarting; });
    if (c->generation != generation) return true;  // another thread restarted it
    PlatformProcess* dead = c->server.load();
    if (r.crash_limit == 0 || r.quitting || r.info.gave_up != 0 || dead == nullptr) return false;
    int32_t exit_code = 0;
    if (!process_wait(dead, 0, &exit_code)) return false;  // alive: no crash to mend
    c->restarting = true;
    c->gate_changed.wait(hold, [c] { return c->exchanges_in_flight == 0; });
    hold.unlock();
    const bool restarted = restart_server(c, dead);
    hold.lock();
    if (!restarted) r.info.gave_up = 1;
    if (restarted) c->generation += 1;
    c->restarting = false;
    c->gate_changed.notify_all();
    return restarted;
}

int32_t zorvalin_set_restart(ZorvalinClient* c, int32_t crash_limit, int32_t window_ms) {
    if (c == nullptr || crash_limit < 0 || window_ms < 0) return ZORVALIN_BAD_ARGUMENT;
    std::lock_guard<std::mutex> hold(c->gate);
    if (c->server.load() == nullptr) return ZORVALIN_BAD_ARGUMENT;
    c->restart.crash_limit = crash_limit;
    c->restart.window_ms = window_ms;
    return 0;
}

int32_t zorvalin_set_restart_retry(ZorvalinClient* c, int32_t retry) {
    if (c == nullptr) return ZORVALIN_BAD_ARGUMENT;
    std::lock_guard<std::mutex> hold(c->gate);
    c->restart.retry = retry != 0;
    return 0;
}

int32_t zorvalin_restart_info(ZorvalinClient* c, ZorvalinRestartInfo* info) {
    if (c == nullptr || info == nullptr) return ZORVALIN_BAD_ARGUMENT;
    std::lock_guard<std::mutex> hold(c->gate);
    *info = c->restart.info;
    return 0;
}
