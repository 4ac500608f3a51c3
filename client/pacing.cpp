// Pacing: waiting for room in the rings at intervals that follow their length, so that a
// ring of a few milliseconds is kept full and a long one is not asked about needlessly.
#include <algorithm>
#include <chrono>

#include "client_record.h"
#include "zorvalin/client.h"

namespace {

constexpr int32_t shortest_step_ms = 1;
constexpr int32_t longest_step_ms = 10;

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

}  // namespace

int32_t zorvalin_wait_writable(ZorvalinClient* c, int32_t min_bytes, int32_t timeout_ms) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int32_t room = zorvalin_writable_bytes(c);
        if (room == ZORVALIN_NO_ANSWER) return room;
        // Waiting for more than a quarter of the rings' length (the largest room seen stands
        // for it) would let a short ring run dry before the next write comes.
        const int32_t wanted = std::max(1, std::min(min_bytes, c->largest_room.load() / 4));
        if (room >= wanted) return room;
        int32_t step = step_ms(c);
        if (timeout_ms >= 0) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start).count();
            if (waited >= timeout_ms) return room;
            step = static_cast<int32_t>(std::min<int64_t>(step, timeout_ms - waited));
        }
        sleep_ms(static_cast<uint32_t>(step));
    }
}
