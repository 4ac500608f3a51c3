/*
 * Backs the platform tests with clock readings, object names, peer processes and a wake-up stress
 * loop. The clock readings share one source that is set up on first use, so ticks taken in
 * different places can be subtracted. The stress loop hands control back and forth between two
 * threads through the caller's events, and closes these only after waiting for the second thread.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "program_path.h"

static ClockSource test_clock() {
    static ClockSource clock = clock_set_up();
    return clock;
}

int64_t clock_ticks() { return clock_read(test_clock()); }

int64_t elapsed_ms_since(int64_t start_ticks) {
    // Multiplying before dividing keeps the part below a second: at 10,000,000 ticks per second,
    // 500,000 ticks give 500,000,000 / 10,000,000 = 50 ms.
    return (clock_ticks() - start_ticks) * 1000 / test_clock().clock_frequency;
}

std::string unique_name(const char* what) {
    static std::atomic<int> counter{0};
    return std::string("zorvalin test ") + what + " " + std::to_string(current_process_id()) + " " +
           std::to_string(counter.fetch_add(1));
}

PlatformProcess* start_peer(std::initializer_list<std::string> arguments) {
    const std::string program = program_path(PLATFORM_TEST_PEER_NAME);
    // Holds pointers into the strings of `arguments`, not copies; a null entry ends the list, and
    // the program's own name is not put in it.
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return process_start(program.c_str(), argv.data());
}

void expect_ping_pong(PlatformEvent* stop, PlatformEvent* ping, PlatformEvent* pong,
                      bool stop_first, bool stop_in_reply_wait) {
    constexpr int round_trips = 4000;
    struct Shared {
        PlatformEvent* stop;
        PlatformEvent* ping;
        PlatformEvent* pong;
        bool stop_first;
        std::atomic<int> answered{0};
        std::atomic<bool> failed{false};
    } shared{stop, ping, pong, stop_first};
    ASSERT_NE(shared.stop, nullptr);
    ASSERT_NE(shared.ping, nullptr);
    ASSERT_NE(shared.pong, nullptr);

    PlatformThread* answerer = thread_start(
        [](void* argument) {
            Shared* s = static_cast<Shared*>(argument);
            // Wait results name argument positions, so what first and second mean swaps with
            // stop_first.
            const WaitResult stopped = s->stop_first ? WaitResult::first : WaitResult::second;
            const WaitResult pinged = s->stop_first ? WaitResult::second : WaitResult::first;
            for (;;) {
                WaitResult woken = s->stop_first ? event_wait_either(s->stop, s->ping, 10000)
                                                 : event_wait_either(s->ping, s->stop, 10000);
                if (woken == stopped) return;
                if (woken != pinged) {
                    s->failed = true;
                    return;
                }
                s->answered.fetch_add(1);
                event_set(s->pong);
            }
        },
        &shared);
    ASSERT_NE(answerer, nullptr);

    int completed = 0;
    for (; completed < round_trips; ++completed) {
        event_set(shared.ping);
        // The stop event is never set here, so only pong can answer: a lost set times out.
        const WaitResult answered = stop_in_reply_wait
                                        ? event_wait_either(shared.stop, shared.pong, 10000)
                                        : event_wait(shared.pong, 10000);
        // Leaving early keeps completed below round_trips, yet the answerer must still be stopped
        // below: it holds a pointer to `shared` on this stack.
        if (answered != (stop_in_reply_wait ? WaitResult::second : WaitResult::first)) break;
    }
    EXPECT_EQ(completed, round_trips);
    event_set(shared.stop);
    EXPECT_TRUE(thread_wait(answerer, 10000));
    EXPECT_FALSE(shared.failed);
    EXPECT_EQ(shared.answered.load(), round_trips);
    thread_close(answerer);
    event_close(shared.stop);
    event_close(shared.ping);
    event_close(shared.pong);
}
