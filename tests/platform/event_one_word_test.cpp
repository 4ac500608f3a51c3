// Waits on two events as on kernels without futex_waitv (before 5.16, qemu-user): this
// program also runs every test of event_test.cpp in that mode. Here: what only that mode
// can get wrong, the set of the event whose word the wait does not sleep on.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/platform.h"
#include "platform/posix/futex.h"
#include "test_support.h"

namespace {

class WithoutFutexWaitv : public ::testing::Environment {
    void SetUp() override { futex_wait_two_pretend_missing(true); }
    void TearDown() override { futex_wait_two_pretend_missing(false); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new WithoutFutexWaitv);

PlatformEvent* make_event(bool named) {
    return named ? event_create_or_open(unique_name("one word").c_str()) : event_create();
}

}  // namespace

TEST(OneWordWaits, TwoNamedEventsAreRefusedAndKeepTheirSignals) {
    EXPECT_FALSE(futex_wait_two_available());
    PlatformEvent* first = make_event(true);
    PlatformEvent* second = make_event(true);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    event_set(second);
    EXPECT_EQ(event_wait_either(first, second, 100), WaitResult::failed);
    EXPECT_EQ(event_wait(second, 0), WaitResult::first);
    event_close(first);
    event_close(second);
}

// The sleep word is the named event's, or the second's when both are unnamed; the stop
// event here is that word's owner, so every ping reaches the waiter through it.
class OneWordSleeper : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(StopKinds, OneWordSleeper, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "named_stop" : "unnamed_stop");
});

TEST_P(OneWordSleeper, EverySetOfTheOtherEventWakesTheWait) {
    expect_ping_pong(make_event(GetParam()), event_create(), event_create(),
                     /*stop_first=*/false, /*stop_in_reply_wait=*/false);
}

// The server's real-time thread closes its named request event as soon as the stop event
// ends its wait, while the thread that set stop may still be waking the request's word.
TEST(OneWordWaits, TheSleepWordMayBeClosedAsSoonAsTheWaitEnds) {
    struct Shared {
        PlatformEvent* stop;
        PlatformEvent* request;
        std::atomic<bool> failed{false};
    };
    for (int round = 0; round < 300; ++round) {
        Shared shared{event_create(), make_event(true)};
        ASSERT_NE(shared.stop, nullptr);
        ASSERT_NE(shared.request, nullptr);
        PlatformThread* waiter = thread_start(
            [](void* argument) {
                Shared* s = static_cast<Shared*>(argument);
                if (event_wait_either(s->stop, s->request, 10000) != WaitResult::first) s->failed = true;
                event_close(s->request);
            },
            &shared);
        ASSERT_NE(waiter, nullptr);
        if (round % 2 == 1) sleep_ms(1);  // now and then the wait is asleep before the set
        event_set(shared.stop);
        EXPECT_TRUE(thread_wait(waiter, 10000));
        thread_close(waiter);
        event_close(shared.stop);
        ASSERT_FALSE(shared.failed) << "round " << round;
    }
}
