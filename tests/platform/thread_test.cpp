// Threads: bounded waits, queued calls and forced termination.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"
#include "test_wait.h"

// The body can end only once release is set, so the waits of 0 and 50 ms must both report false.
// The last wait of 0 checks that the end stays visible after an earlier wait has already seen it.
TEST(Threads, WaitTimesOutWhileRunningThenSeesTheEnd) {
    PlatformEvent* release = event_create();
    ASSERT_NE(release, nullptr);
    PlatformThread* thread = thread_start(
        [](void* argument) { event_wait(static_cast<PlatformEvent*>(argument), wait_forever); }, release);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread_wait(thread, 0));
    EXPECT_FALSE(thread_wait(thread, 50));
    event_set(release);
    EXPECT_TRUE(thread_wait(thread, 10000));
    EXPECT_TRUE(thread_wait(thread, 0));
    thread_close(thread);
    event_close(release);
}

// The worker of the tests below: it waits on `go` (not alertable) before it enters
// wait_alertable(stop), so that calls can be queued while it is busy elsewhere.
struct Worker {
    PlatformEvent* go = event_create();
    PlatformEvent* stop = event_create();
    std::atomic<bool> alertable{false};
    // Starts as failed, so a worker that never got through its alertable wait cannot pass for one
    // that ended on stop.
    std::atomic<WaitResult> result{WaitResult::failed};
    PlatformThread* thread = nullptr;

    // Needs no lock: the calls run one after another on the worker, and the tests read it only
    // after thread_wait has seen that thread end.
    std::vector<int> log;                        // touched by the calls only
    std::atomic<bool> call_ran_elsewhere{false};
    std::atomic<bool> call_ran_too_early{false};

    // Hands `this` to the thread, so the Worker must neither move nor go away before the thread
    // has ended.
    void start() {
        thread = thread_start(
            [](void* argument) {
                Worker* w = static_cast<Worker*>(argument);
                worker_marker() = w;
                event_wait(w->go, wait_forever);
                // Raised just before the alertable wait and lowered just after it, so a call that
                // runs during the wait on `go` finds it false and records that it came too early.
                w->alertable = true;
                w->result = wait_alertable(w->stop);
                w->alertable = false;
            },
            this);
    }
    // One slot per thread: it is null on every thread except one that stored its Worker here,
    // which lets a call tell which thread it runs on.
    static Worker*& worker_marker() {
        static thread_local Worker* marker = nullptr;
        return marker;
    }
    // Neither sets stop nor waits, so a test has to see the thread end before its Worker goes out
    // of scope.
    ~Worker() {
        thread_close(thread);
        event_close(go);
        event_close(stop);
    }
};

struct LoggedCall {
    Worker* worker;
    int id;
    PlatformEvent* done;  // set after the call, when not null
};

static void logged_call(void* argument) {
    LoggedCall* call = static_cast<LoggedCall*>(argument);
    if (Worker::worker_marker() != call->worker) call->worker->call_ran_elsewhere = true;
    if (!call->worker->alertable) call->worker->call_ran_too_early = true;
    call->worker->log.push_back(call->id);
    // Comes last, so that whoever wakes on done finds the id already logged.
    if (call->done != nullptr) event_set(call->done);
}

TEST(QueuedCalls, RunInOrderOnTheWorkerOnlyWhileItWaitsAlertably) {
    Worker worker;
    PlatformEvent* done = event_create();
    ASSERT_NE(done, nullptr);
    worker.start();
    ASSERT_NE(worker.thread, nullptr);

    LoggedCall calls[] = {{&worker, 1, nullptr}, {&worker, 2, nullptr}, {&worker, 3, done}};
    // The loop variable is a reference because its address is queued: a copy would be gone before
    // the worker runs the call.
    for (LoggedCall& call : calls) ASSERT_TRUE(thread_queue_call(worker.thread, logged_call, &call));
    EXPECT_EQ(event_wait(done, 50), WaitResult::timed_out) << "a call ran before the alertable wait";

    event_set(worker.go);
    ASSERT_EQ(event_wait(done, 10000), WaitResult::first);

    // Calls queued while the worker already waits run as well.
    LoggedCall later = {&worker, 4, done};
    // `done` is used again without a reset, so this step relies on the wait above having consumed
    // the earlier set.
    ASSERT_TRUE(thread_queue_call(worker.thread, logged_call, &later));
    ASSERT_EQ(event_wait(done, 10000), WaitResult::first);

    event_set(worker.stop);
    ASSERT_TRUE(thread_wait(worker.thread, 10000));
    // The result is first although four calls ran during the wait: running a call must not end it,
    // only stop may.
    EXPECT_EQ(worker.result.load(), WaitResult::first);
    EXPECT_EQ(worker.log, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(worker.call_ran_elsewhere);
    EXPECT_FALSE(worker.call_ran_too_early);
    event_close(done);
}

TEST(QueuedCalls, CallsQueuedBeforeTheStopStillRun) {
    Worker worker;
    worker.start();
    ASSERT_NE(worker.thread, nullptr);
    LoggedCall call = {&worker, 9, nullptr};
    ASSERT_TRUE(thread_queue_call(worker.thread, logged_call, &call));
    // Stop is set before go, so both the queued call and the stop are pending when the alertable
    // wait begins; the call must still run before the wait returns.
    event_set(worker.stop);
    event_set(worker.go);
    ASSERT_TRUE(thread_wait(worker.thread, 10000));
    EXPECT_EQ(worker.result.load(), WaitResult::first);
    EXPECT_EQ(worker.log, (std::vector<int>{9}));
}

// Waits on the test's own thread, which thread_start did not create and for which no call is
// queued.
TEST(QueuedCalls, AlertableWaitOnAThreadOfItsOwnEndsOnStop) {
    PlatformEvent* stop = event_create();
    ASSERT_NE(stop, nullptr);
    event_set(stop);
    EXPECT_EQ(wait_alertable(stop), WaitResult::first);
    event_close(stop);
}

// A thread that ignores its stop signal, stuck in a wait or in a loop: terminating it must
// end it so that the bounded shutdown can go on.
enum class Stuck { blocked_in_wait, spinning };

class StuckThreads : public ::testing::TestWithParam<Stuck> {};

INSTANTIATE_TEST_SUITE_P(Both, StuckThreads, ::testing::Values(Stuck::blocked_in_wait, Stuck::spinning),
                         [](const auto& info) {
                             return std::string(info.param == Stuck::spinning ? "spinning" : "blocked");
                         });

TEST_P(StuckThreads, TerminationEndsThem) {
    struct Shared {
        PlatformEvent* never = event_create();
        PlatformEvent* running = event_create();
        std::atomic<uint64_t> spins{0};
    } shared;
    ASSERT_NE(shared.never, nullptr);
    ASSERT_NE(shared.running, nullptr);
    // The two lambdas have different types, so each is converted to ThreadBody to give the
    // conditional one common type.
    ThreadBody body = GetParam() == Stuck::spinning
                          ? ThreadBody([](void* argument) {
                                Shared* s = static_cast<Shared*>(argument);
                                event_set(s->running);
                                // The atomic add gives the loop a visible effect; C++ lets a
                                // compiler assume that an endless loop without one ends.
                                for (;;) s->spins.fetch_add(1, std::memory_order_relaxed);
                            })
                          : ThreadBody([](void* argument) {
                                Shared* s = static_cast<Shared*>(argument);
                                event_set(s->running);
                                event_wait(s->never, wait_forever);
                            });
    PlatformThread* thread = thread_start(body, &shared);
    ASSERT_NE(thread, nullptr);
    // Makes sure that the termination hits the body itself and not a thread that is still
    // starting.
    ASSERT_EQ(event_wait(shared.running, 10000), WaitResult::first);
    EXPECT_FALSE(thread_wait(thread, 20));

    ASSERT_TRUE(thread_terminate(thread));
    EXPECT_TRUE(thread_wait(thread, 3000));
    const uint64_t spins = shared.spins.load();
    // A spinning thread that survived would change the count within these 50 ms; for the blocked
    // one it simply stays 0.
    EXPECT_TRUE(holds_throughout("the terminated thread spins no more", std::chrono::milliseconds(50),
                                 [&] { return shared.spins.load() == spins; }));
    thread_close(thread);
    // shared outlives a terminated thread only until here: it never runs again.
    event_close(shared.never);
    event_close(shared.running);
}
