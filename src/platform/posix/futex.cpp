/*
 * Puts threads to sleep on one or two 32-bit words and wakes them, through raw futex system calls.
 * A relative time-out is turned once into an absolute deadline, which a caller can pass again on
 * each retry. Both waits reduce the kernel's answer to woken, timed out or failed. Whether the
 * two-word wait exists is kept in one process-wide atomic, filled on first use and corrected if
 * the kernel refuses the call later.
 */
#include "platform/posix/futex.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

Deadline deadline_after(int32_t timeout_ms) {
    Deadline deadline{};
    deadline.forever = timeout_ms < 0;
    if (deadline.forever) return deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline.at);
    deadline.at.tv_sec += timeout_ms / 1000;
    deadline.at.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    // One carry is enough, as both parts are below a second: 1500 ms added to 900000000 ns gives
    // 1400000000, which becomes one more second and 400000000 ns.
    if (deadline.at.tv_nsec >= 1000000000L) {
        deadline.at.tv_sec += 1;
        deadline.at.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// Reads errno, so it must run straight after the system call, with nothing between that could
// change it.
static FutexWake wake_result(long result) {
    if (result >= 0) return FutexWake::woken;
    if (errno == ETIMEDOUT) return FutexWake::timed_out;
    // EAGAIN: the word no longer held the expected value; EINTR: a signal. Both mean
    // "look again".
    if (errno == EAGAIN || errno == EINTR) return FutexWake::woken;
    return FutexWake::failed;
}

FutexWake futex_wait(uint32_t* word, uint32_t expected, const Deadline& deadline, bool shared) {
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time, so retries after spurious
    // wake-ups never stretch the time-out.
    int operation = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    // The match-any mask lets a plain FUTEX_WAKE, as futex_wake sends, end this wait.
    long result = syscall(SYS_futex, word, operation, expected,
                          deadline.forever ? nullptr : &deadline.at, nullptr,
                          FUTEX_BITSET_MATCH_ANY);
    return wake_result(result);
}

enum WaitTwoSupport : int { support_unknown, support_present, support_missing };

// Relaxed order suffices: no other data depends on the value, and threads that ask at the same
// time merely repeat the question.
static std::atomic<int> wait_two_support{support_unknown};

bool futex_wait_two_available() {
    int support = wait_two_support.load(std::memory_order_relaxed);
    if (support == support_unknown) {
#ifdef SYS_futex_waitv
        // No futexes at all: EINVAL from a kernel that knows the call, ENOSYS from one that
        // does not (or from a filter or an emulator that refuses it).
        const int saved_errno = errno;
        const long result = syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, CLOCK_MONOTONIC);
        support = result == -1 && errno == ENOSYS ? support_missing : support_present;
        errno = saved_errno;
#else
        support = support_missing;
#endif
        wait_two_support.store(support, std::memory_order_relaxed);
    }
    return support == support_present;
}

void futex_wait_two_pretend_missing(bool missing) {
    // Stores unknown rather than present, so the next query gets the kernel's real answer.
    wait_two_support.store(missing ? support_missing : support_unknown, std::memory_order_relaxed);
}

FutexWake futex_wait_two(uint32_t* first, uint32_t first_expected, bool first_shared,
                         uint32_t* second, uint32_t second_expected, bool second_shared,
                         const Deadline& deadline) {
#ifdef SYS_futex_waitv
    if (!futex_wait_two_available()) return FutexWake::failed;
    futex_waitv waiters[2] = {};
    waiters[0].val = first_expected;
    waiters[0].uaddr = reinterpret_cast<uintptr_t>(first);
    // Each word has its own private flag, so a shared word and a private one can be waited on
    // together.
    waiters[0].flags = FUTEX_32 | (first_shared ? 0 : FUTEX_PRIVATE_FLAG);
    waiters[1].val = second_expected;
    waiters[1].uaddr = reinterpret_cast<uintptr_t>(second);
    waiters[1].flags = FUTEX_32 | (second_shared ? 0 : FUTEX_PRIVATE_FLAG);
    // Success returns the index of a woken word, 0 or 1. wake_result drops it, so callers look at
    // both words.
    long result = syscall(SYS_futex_waitv, waiters, 2, 0,
                          deadline.forever ? nullptr : &deadline.at, CLOCK_MONOTONIC);
    // Recording the refusal lets event_wait_either see that the call is gone and fall back to
    // sleeping on one word.
    if (result == -1 && errno == ENOSYS) {
        wait_two_support.store(support_missing, std::memory_order_relaxed);
        return FutexWake::failed;
    }
    return wake_result(result);
#else
    (void)first, (void)first_expected, (void)first_shared, (void)second, (void)second_expected,
        (void)second_shared, (void)deadline;
    return FutexWake::failed;
#endif
}

// Wakes at most count sleepers. The shared argument must match the one used for the wait: private
// and shared futexes are looked up differently, and a mismatched wake finds nobody.
void futex_wake(uint32_t* word, int32_t count, bool shared) {
    int operation = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    syscall(SYS_futex, word, operation, count, nullptr, nullptr, 0);
}
