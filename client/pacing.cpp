// Pacing: waiting for room in the rings. A server that knows the room signal is asked once
// and wakes the waiter when the device has played enough; an older one is asked again at
// intervals that follow the rings' length, so that a ring of a few milliseconds is kept
// full and a long one is not asked about needlessly.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "client_record.h"
#include "protocol/common_buffer.h"
#include "zorvalin/client.h"

namespace {

constexpr int32_t shortest_step_ms = 1;
constexpr int32_t longest_step_ms = 10;
// How long one sleep on the signal lasts before the server's process is looked at.
constexpr int32_t signal_slice_ms = 50;

// An eighth of the rings' length in milliseconds, as far as the room seen so far tells it.
int32_t step_ms(ZorvalinClient* c) {
    int64_t bytes_per_second = 0;
    {
        std::lock_guard<std::mutex> hold(c->control_channel);
        bytes_per_second = static_cast<int64_t>(c->frame_bytes) * c->stream_rate;
    }
    if (bytes_per_second <= 0) return longest_step_ms;
    const int64_t ring_ms = static_cast<int64_t>(c->largest_room.load()) * 1000 / bytes_per_second;
    return static_cast<int32_t>(std::clamp<int64_t>(ring_ms / 8, shortest_step_ms, longest_step_ms));
}

// A server that died sets no signal: the poller is woken all the same, so that its next
// call finds the server gone (and restarts it, where that is asked for).
bool server_gone(ZorvalinClient* c) {
    PlatformProcess* server = c->server.load();
    int32_t exit_code = 0;
    return server != nullptr && process_wait(server, 0, &exit_code);
}

void carry_room_signal(void* argument) {
    PollBridge* bridge = static_cast<PollBridge*>(argument);
    for (;;) {
        const WaitResult woken = event_wait_either(bridge->stop, bridge->room, signal_slice_ms);
        if (woken == WaitResult::first || woken == WaitResult::failed) return;
        if (woken == WaitResult::second || server_gone(bridge->client)) poll_signal_set(bridge->signal);
    }
}

// Sleeps until the room signal comes, or for a slice at most (the caller then looks at the
// server again), or until timeout_ms (>= 0) runs out. True when the signal came.
bool sleep_on_signal(ZorvalinClient* c, int32_t timeout_ms) {
    const int32_t slice = timeout_ms < 0 ? signal_slice_ms : std::min(timeout_ms, signal_slice_ms);
    PollBridge* bridge = nullptr;
    {
        std::lock_guard<std::mutex> hold(c->bridge_lock);
        bridge = c->bridge;
    }
    if (bridge != nullptr) {
        if (!poll_signal_wait(bridge->signal, slice)) return false;
        poll_signal_clear(bridge->signal);
        return true;
    }
    return event_wait(c->room, slice) == WaitResult::first;
}

PollBridge* current_bridge(ZorvalinClient* c) {
    std::lock_guard<std::mutex> hold(c->bridge_lock);
    return c->bridge;
}

}  // namespace

int32_t zorvalin_arm_writable(ZorvalinClient* c, int32_t min_bytes) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    if (c->arm_supported.load() == 0) return zorvalin_writable_bytes(c);
    int32_t room;
    bool known = false;
    {
        std::lock_guard<std::mutex> hold(c->control_channel);
        store_word(c->view, control_argument1_offset, min_bytes);
        store_word(c->view, arm_writable_answer_offset, -1);
        // A signal left from an earlier arming would wake the next wait for nothing.
        PollBridge* bridge = nullptr;
        {
            std::lock_guard<std::mutex> hold_bridge(c->bridge_lock);
            bridge = c->bridge;
        }
        if (bridge != nullptr) poll_signal_clear(bridge->signal);
        if (!control_exchange_locked(c, control_arm_writable)) return gone_answer();
        room = load_word(c->view, control_command_offset);
        known = load_word(c->view, arm_writable_answer_offset) == 0;
    }
    c->arm_supported = known ? 1 : 0;
    if (!known) return zorvalin_writable_bytes(c);
    if (room > c->largest_room.load()) c->largest_room = room;
    return room;
}

int32_t zorvalin_wait_writable(ZorvalinClient* c, int32_t min_bytes, int32_t timeout_ms) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int32_t room = zorvalin_arm_writable(c, min_bytes);
        if (is_gone_answer(room) || room == ZORVALIN_PAUSED) return room;
        // Waiting for more than a quarter of the rings' length (the largest room seen stands
        // for it) would let a short ring run dry before the next write comes.
        const int32_t wanted = std::max(1, std::min(min_bytes, c->largest_room.load() / 4));
        if (room >= wanted) return room;
        bool stream_open = false;
        {
            std::lock_guard<std::mutex> hold(c->control_channel);
            stream_open = c->stream_open;
        }
        if (!stream_open) return room;  // no room will come
        int32_t left = -1;
        if (timeout_ms >= 0) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start).count();
            if (waited >= timeout_ms) return room;
            left = static_cast<int32_t>(timeout_ms - waited);
        }
        if (c->arm_supported.load() == 1) {
            sleep_on_signal(c, left);
        } else {
            const int32_t step = step_ms(c);
            sleep_ms(static_cast<uint32_t>(left < 0 ? step : std::min(step, left)));
        }
    }
}

int32_t zorvalin_write_and_arm(ZorvalinClient* c, const void* data, int32_t bytes, int32_t min_bytes) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    if (bytes < 0 || (data == nullptr && bytes > 0) || bytes > max_pcm_bytes) return ZORVALIN_BAD_ARGUMENT;
    if (c->arm_supported.load() != 1) {
        const int32_t written = zorvalin_write(c, data, bytes);
        if (written != 0) return written == 1 ? ZORVALIN_NO_STREAM : written;
        return zorvalin_arm_writable(c, min_bytes);
    }
    int32_t room;
    {
        std::lock_guard<std::mutex> hold(c->control_channel);
        if (bytes > 0) forget_drain_end(c);  // new audio: a drain begun before waits for it too
        PollBridge* bridge = current_bridge(c);
        if (bridge != nullptr) poll_signal_clear(bridge->signal);
        store_word(c->view, control_argument1_offset, bytes);
        store_word(c->view, write_and_arm_wanted_offset, min_bytes);
        if (bytes > 0) std::memcpy(c->view + pcm_data_offset, data, static_cast<size_t>(bytes));
        if (!control_exchange_locked(c, control_write_and_arm)) return gone_answer();
        room = load_word(c->view, control_command_offset);
        if (room == no_stream_answer) {
            c->stream_open = false;
            return ZORVALIN_NO_STREAM;
        }
        remember_partial_frame(c, static_cast<const uint8_t*>(data), bytes);
    }
    if (room > c->largest_room.load()) c->largest_room = room;
    return room;
}

int32_t zorvalin_wait_room_signal(ZorvalinClient* c, int32_t timeout_ms) {
    if (c == nullptr) return 0;
    if (c->arm_supported.load() == 0) {
        // An older server sets no signal: the caller is sent to ask again after the step a
        // ring of this length needs.
        const int32_t step = step_ms(c);
        sleep_ms(static_cast<uint32_t>(timeout_ms < 0 ? step : std::min(step, timeout_ms)));
        return timeout_ms < 0 || step < timeout_ms ? 1 : 0;
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int32_t left = -1;
        if (timeout_ms >= 0) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start).count();
            if (waited >= timeout_ms) return 0;
            left = static_cast<int32_t>(timeout_ms - waited);
        }
        if (sleep_on_signal(c, left)) return 1;
        // A server that has died sets nothing: the caller's next call finds it gone.
        PlatformProcess* server = c->server.load();
        int32_t exit_code = 0;
        if (server != nullptr && process_wait(server, 0, &exit_code)) return 1;
    }
}

void zorvalin_wake_room_waiter(ZorvalinClient* c) {
    if (c == nullptr) return;
    PollBridge* bridge = current_bridge(c);
    if (bridge != nullptr) {
        poll_signal_set(bridge->signal);
    } else {
        event_set(c->room);
    }
}

int32_t zorvalin_writable_poll_fd(ZorvalinClient* c) {
    if (c == nullptr) return -1;
    std::lock_guard<std::mutex> hold(c->bridge_lock);
    if (c->bridge != nullptr) return poll_signal_descriptor(c->bridge->signal);
    PollSignal* signal = poll_signal_create();
    if (signal == nullptr) return -1;
    PollBridge* bridge = new PollBridge{signal, event_create(), nullptr, c->room, c};
    if (bridge->stop != nullptr) bridge->thread = thread_start(carry_room_signal, bridge);
    if (bridge->thread == nullptr) {
        if (bridge->stop != nullptr) event_close(bridge->stop);
        poll_signal_close(signal);
        delete bridge;
        return -1;
    }
    c->bridge = bridge;
    return poll_signal_descriptor(signal);
}
