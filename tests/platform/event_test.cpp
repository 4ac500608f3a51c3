// Auto-reset events in one process: unnamed and named events must behave alike.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/platform.h"
#include "test_support.h"

// Parameterised tests run one body over several event kinds, turning each kind into a new event
// through make_event, and the plain tests at the end cover what a name adds: shared handles,
// lifetime and clashes with a shared block. Two-event waits take their kinds from partner_kind or
// from the table of mixes, and both leave out the named pair when EVENTS_WITHOUT_FUTEX_WAITV is
// defined. A wait that finds a signal also consumes it, so the order of sets and waits inside a
// test is part of what it checks.
enum class EventKind { unnamed, named };

// Each named call asks for its own name. With a shared name, two calls would return handles of one
// event and the two-event tests would prove nothing.
static PlatformEvent* make_event(EventKind kind) {
    if (kind == EventKind::unnamed) return event_create();
    return event_create_or_open(unique_name("event").c_str());
}

// The other event of a two-event wait. Built without futex_waitv, one of the two must be
// unnamed.
static EventKind partner_kind(EventKind kind) {
#ifdef EVENTS_WITHOUT_FUTEX_WAITV
    (void)kind;
    return EventKind::unnamed;
#else
    return kind;
#endif
}

class EventKinds : public ::testing::TestWithParam<EventKind> {};

// The generator's text ends the test name, so a failure shows which kind broke.
INSTANTIATE_TEST_SUITE_P(Both, EventKinds, ::testing::Values(EventKind::unnamed, EventKind::named),
                         [](const auto& info) {
                             return std::string(info.param == EventKind::named ? "named" : "unnamed");
                         });

TEST_P(EventKinds, TwoSetsBeforeAWaitWakeOneWaitOnly) {
    PlatformEvent* event = make_event(GetParam());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event_wait(event, 0), WaitResult::timed_out) << "created signalled";
    event_set(event);
    event_set(event);
    EXPECT_EQ(event_wait(event, 1000), WaitResult::first);
    EXPECT_EQ(event_wait(event, 30), WaitResult::timed_out) << "the second set was counted";
    event_close(event);
}

TEST_P(EventKinds, WaitsTimeOutAfterTheirTime) {
    PlatformEvent* first = make_event(GetParam());
    PlatformEvent* second = make_event(partner_kind(GetParam()));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    int64_t start = clock_ticks();
    EXPECT_EQ(event_wait(first, 60), WaitResult::timed_out);
    // The 5 ms of slack allow for clock and timer rounding. Only an early return fails; there is
    // no upper bound, so a busy machine cannot break the test.
    EXPECT_GE(elapsed_ms_since(start), 55);
    start = clock_ticks();
    EXPECT_EQ(event_wait_either(first, second, 60), WaitResult::timed_out);
    EXPECT_GE(elapsed_ms_since(start), 55);
    event_close(first);
    event_close(second);
}

TEST_P(EventKinds, SetFromAnotherThreadEndsAnUnboundedWait) {
    struct Shared {
        PlatformEvent* event;
        std::atomic<bool> woken{false};
    } shared{make_event(GetParam())};
    ASSERT_NE(shared.event, nullptr);
    PlatformThread* waiter = thread_start(
        [](void* argument) {
            Shared* s = static_cast<Shared*>(argument);
            // Set only on a real wake, so a wait that ends with an error is told apart from one
            // that was signalled.
            if (event_wait(s->event, wait_forever) == WaitResult::first) s->woken = true;
        },
        &shared);
    ASSERT_NE(waiter, nullptr);
    sleep_ms(20);  // most likely asleep by now; either way the set must reach it
    event_set(shared.event);
    // The waiter uses both the event and the stack-held struct, so it has to end before either
    // goes away.
    EXPECT_TRUE(thread_wait(waiter, 10000));
    EXPECT_TRUE(shared.woken);
    thread_close(waiter);
    event_close(shared.event);
}

// Every mix of kinds: the server waits on an unnamed stop event and a named request event.
struct EitherCase {
    EventKind first;
    EventKind second;
};

class EitherKinds : public ::testing::TestWithParam<EitherCase> {};

INSTANTIATE_TEST_SUITE_P(
    Mixes, EitherKinds,
    ::testing::Values(EitherCase{EventKind::unnamed, EventKind::unnamed},
                      EitherCase{EventKind::unnamed, EventKind::named},
                      EitherCase{EventKind::named, EventKind::unnamed}
#ifndef EVENTS_WITHOUT_FUTEX_WAITV
                      // Without futex_waitv one of the two must be unnamed.
                      ,
                      EitherCase{EventKind::named, EventKind::named}
#endif
                      ),
    [](const auto& info) {
        auto name = [](EventKind kind) { return kind == EventKind::named ? "named" : "unnamed"; };
        // The std::string comes first because two plain char pointers cannot be added; unnamed
        // with named gives "unnamed_named".
        return std::string(name(info.param.first)) + "_" + name(info.param.second);
    });

// The second event is set before the first, so the result must follow argument position and not
// the order of the sets. Each wait consumes one signal, which leaves the third with none.
TEST_P(EitherKinds, FirstWinsWhenBothAreSetAndSecondStaysSignalled) {
    PlatformEvent* first = make_event(GetParam().first);
    PlatformEvent* second = make_event(GetParam().second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    event_set(second);
    event_set(first);
    EXPECT_EQ(event_wait_either(first, second, 1000), WaitResult::first);
    EXPECT_EQ(event_wait_either(first, second, 1000), WaitResult::second);
    EXPECT_EQ(event_wait_either(first, second, 0), WaitResult::timed_out);
    event_set(second);
    EXPECT_EQ(event_wait(second, 0), WaitResult::first) << "a set of second alone is kept";
    event_close(first);
    event_close(second);
}

// Ping-pong between two threads where each side waits on either a stop event or the other
// side's event, thousands of times: one lost set hangs a side and fails its bounded wait.
TEST_P(EitherKinds, NeverMissesASetUnderStress) {
    // The stop event is unnamed in every mix, so pairing it with either of the others never puts
    // two named events in one wait.
    expect_ping_pong(event_create(), make_event(GetParam().first), make_event(GetParam().second),
                     /*stop_first=*/true, /*stop_in_reply_wait=*/true);
}

TEST(NamedEvents, HandlesOfOneNameShareOneEvent) {
    std::string name = unique_name("shared");
    PlatformEvent* created = event_create_or_open(name.c_str());
    PlatformEvent* reopened = event_create_or_open(name.c_str());
    PlatformEvent* opened = event_open_existing(name.c_str());
    ASSERT_NE(created, nullptr);
    ASSERT_NE(reopened, nullptr);
    ASSERT_NE(opened, nullptr);
    event_set(opened);
    EXPECT_EQ(event_wait(reopened, 1000), WaitResult::first);
    EXPECT_EQ(event_wait(created, 0), WaitResult::timed_out) << "one set woke two handles";
    event_close(created);
    event_close(reopened);
    event_close(opened);
}

TEST(NamedEvents, NameVanishesWithItsLastHandle) {
    std::string name = unique_name("lifetime");
    EXPECT_EQ(event_open_existing(name.c_str()), nullptr);

    PlatformEvent* first = event_create_or_open(name.c_str());
    PlatformEvent* second = event_open_existing(name.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    event_set(first);
    event_close(first);
    // second still holds it: the event and its signal live on.
    PlatformEvent* third = event_open_existing(name.c_str());
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(event_wait(third, 0), WaitResult::first);
    // Signalled again so that the event dies with its signal set; otherwise the last check below
    // would pass even if old state survived.
    event_set(third);
    event_close(second);
    event_close(third);

    // Probed by opening only, since create_or_open would make the name itself and hide a leftover.
    EXPECT_EQ(event_open_existing(name.c_str()), nullptr);
    PlatformEvent* fresh = event_create_or_open(name.c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(event_wait(fresh, 0), WaitResult::timed_out) << "the old signal survived";
    event_close(fresh);
}

// Events and blocks draw on one set of names, so the block made first must make the event's
// creation fail with null.
TEST(NamedEvents, AnEventCannotTakeTheNameOfASharedBlock) {
    std::string name = unique_name("clash");
    SharedBlock* block = shared_block_create_or_open(name.c_str(), 65536);
    ASSERT_NE(block, nullptr);
    PlatformEvent* event = event_create_or_open(name.c_str());
    EXPECT_EQ(event, nullptr);
    event_close(event);
    shared_block_close(block);
}
