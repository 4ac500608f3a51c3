// MulDiv arithmetic, the clock, the lock, priorities and the executable's folder.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>
#if defined(__linux__)
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "test_support.h"

struct MulDivCase {
    int32_t a, b, c, expected;
};

// The same table must hold for the Windows function and for our own arithmetic.
TEST(MulDiv, MatchesTheWindowsRule) {
    const MulDivCase cases[] = {
        {10, 10, 3, 33},          {20, 10, 3, 67},            // 33.3 down, 66.7 up
        {3, 1, 2, 2},             {-3, 1, 2, -2},             // halves away from zero
        {3, -1, 2, -2},           {-3, -1, 2, 2},
        {5, 1, -2, -3},           {-5, 1, -2, 3},             // negative divisor
        {1, 1, 3, 0},             {2, 1, 3, 1},   {-2, 1, 3, -1},
        {0, 123, 7, 0},           {0, -5, 3, 0},
        {7, 5, 0, -1},            {0, 0, 0, -1},              // divisor 0
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},                 // 64-bit intermediate
        {INT_MAX, 2, 2, INT_MAX}, {INT_MAX, 2, 1, -1},        // too large
        {INT_MIN + 1, 2, 1, -1},  {-INT_MAX, 1, 1, -INT_MAX},
        {1000, 44100, 1000, 44100},
        {23, 48000, 1000, 1104},  {21, 44100, 1000, 926},    // 1104.0, 926.1
        {7, 44100, 1000, 309},    {-7, 44100, 1000, -309},   // 308.7
        {5, 44100, 1000, 221},    {-5, 44100, 1000, -221},   // 220.5: away from zero
    };
    for (const MulDivCase& c : cases) {
        EXPECT_EQ(mul_div(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
    }
}

TEST(Clock, CounterRunsForwardAtItsFrequency) {
    ClockSource clock = clock_set_up();
    ASSERT_GT(clock.clock_frequency, 0);
    int64_t previous = clock_read(clock);
    for (int i = 0; i < 100000; ++i) {
        int64_t now = clock_read(clock);
        ASSERT_GE(now, previous);
        previous = now;
    }
    int64_t start = clock_read(clock);
    sleep_ms(30);
    int64_t elapsed_ms = (clock_read(clock) - start) * 1000 / clock.clock_frequency;
    EXPECT_GE(elapsed_ms, 25);
    EXPECT_LT(elapsed_ms, 60000);
}

// The timer path is the one taken by a system without a counter.
TEST(Clock, MillisecondTimerWithoutACounter) {
    ClockSource clock{false, 1000, clock_set_up().timer_period};
    if (clock.timer_period == 0) clock.timer_period = 1;
    int64_t start = clock_read(clock);
    sleep_ms(30);
    int64_t elapsed = clock_read(clock) - start;
    EXPECT_GE(elapsed, 25);
    EXPECT_LT(elapsed, 60000);
}

TEST(Lock, KeepsTwoThreadsOutOfEachOther) {
    constexpr int increments = 100000;
    struct Shared {
        PlatformLock* lock = lock_create();
        int64_t counter = 0;  // plainly non-atomic: only the lock protects it
    } shared;
    ASSERT_NE(shared.lock, nullptr);
    ThreadBody add = [](void* argument) {
        Shared* s = static_cast<Shared*>(argument);
        for (int i = 0; i < increments; ++i) {
            lock_enter(s->lock);
            int64_t value = s->counter;
            s->counter = value + 1;
            lock_leave(s->lock);
        }
    };
    PlatformThread* other = thread_start(add, &shared);
    ASSERT_NE(other, nullptr);
    add(&shared);
    ASSERT_TRUE(thread_wait(other, 60000));
    thread_close(other);
    EXPECT_EQ(shared.counter, 2 * increments);
    lock_destroy(shared.lock);
}

// Priorities are best effort; raising and restoring them must leave threads working.
TEST(Priorities, RaisedAndRestoredAroundWork) {
    PlatformEvent* release = event_create();
    ASSERT_NE(release, nullptr);
    PlatformThread* thread = thread_start(
        [](void* argument) { event_wait(static_cast<PlatformEvent*>(argument), wait_forever); }, release);
    ASSERT_NE(thread, nullptr);
    process_set_priority(1);
    for (int32_t level : {1, 2, 3, 0}) {
        thread_set_priority(thread, level);
        current_thread_set_priority(level);
    }
    process_set_priority(0);
    event_set(release);
    EXPECT_TRUE(thread_wait(thread, 10000));
    thread_close(thread);
    event_close(release);
}

TEST(ResidentMemory, ARegionIsHeldAndLetGoWithItsContentsIntact) {
    std::vector<uint8_t> region(256 * 1024, 0x5A);
    // A memory-lock limit may refuse; where the system allows it, the region stays usable.
    const bool held = memory_lock(region.data(), region.size());
    region[region.size() - 1] = 0x33;
    if (held) memory_unlock(region.data(), region.size());
    EXPECT_EQ(region[0], 0x5A);
    EXPECT_EQ(region[region.size() - 1], 0x33);
#if defined(__linux__)
    EXPECT_TRUE(held || geteuid() != 0) << "root is never refused a 256 KiB lock";
#endif
    EXPECT_TRUE(memory_lock(region.data(), 0));  // nothing to hold
}

TEST(ProAudio, JoinedAndLeftOnOneThread) {
    // Windows (and Wine) have the scheduler's task; elsewhere there is none to join.
    ProAudioTask* task = pro_audio_join();
#if defined(_WIN32)
    EXPECT_NE(task, nullptr);
#else
    EXPECT_EQ(task, nullptr);
#endif
    pro_audio_leave(task);
    pro_audio_leave(nullptr);
}

TEST(ExecutableFolder, EndsWithASeparatorAndRefusesSmallBuffers) {
    char folder[4096];
    ASSERT_TRUE(executable_folder(folder, sizeof folder));
    size_t length = strlen(folder);
    ASSERT_GT(length, 1u);
    EXPECT_TRUE(folder[length - 1] == '/' || folder[length - 1] == '\\');
    char tiny[4];
    EXPECT_FALSE(executable_folder(tiny, sizeof tiny));
}
