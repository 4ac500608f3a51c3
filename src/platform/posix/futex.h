// Thin wrappers over the futex system calls, and the absolute deadlines they take.
// A futex word shared between processes lives in a MAP_SHARED mapping and is waited on
// without FUTEX_PRIVATE_FLAG; a word in ordinary process memory may use the private flag.
#pragma once

#include <cstdint>
#include <ctime>

// An absolute point on CLOCK_MONOTONIC, or none (wait for ever).
struct Deadline {
    bool forever;
    timespec at;
};

// timeout_ms < 0 means for ever.
Deadline deadline_after(int32_t timeout_ms);

enum class FutexWake { woken, timed_out, failed };

// Sleeps while *word == expected, until woken or the deadline passes. A return of woken
// may be spurious: callers re-check their condition.
FutexWake futex_wait(uint32_t* word, uint32_t expected, const Deadline& deadline, bool shared);

// True when the kernel has futex_waitv (Linux 5.16 and later; not qemu-user 7.2). Asked
// once; a refusal met later by futex_wait_two also makes it false.
bool futex_wait_two_available();
// For tests: makes futex_wait_two_available() answer false, as an older kernel would, or
// (false) asks the kernel again at the next call.
void futex_wait_two_pretend_missing(bool missing);

// Sleeps while *first == first_expected and *second == second_expected. Same caveats as
// futex_wait; fails at once where futex_wait_two_available() is false.
FutexWake futex_wait_two(uint32_t* first, uint32_t first_expected, bool first_shared,
                         uint32_t* second, uint32_t second_expected, bool second_shared,
                         const Deadline& deadline);

void futex_wake(uint32_t* word, int32_t count, bool shared);
