// Waits on a condition in place of fixed sleeps: each polls every millisecond, has a bound,
// and its failure says what it waited for or which state did not hold.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Until condition() holds, for at most limit.
template <typename Condition>
::testing::AssertionResult wait_for(const char* what, std::chrono::milliseconds limit,
                                    Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return ::testing::AssertionFailure()
                   << "waited " << limit.count() << " ms for: " << what;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::testing::AssertionSuccess();
}

// condition() holds at every check for the whole period; fails at the first check where it
// does not.
template <typename Condition>
::testing::AssertionResult holds_throughout(const char* what, std::chrono::milliseconds period,
                                            Condition condition) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + period;
    for (;;) {
        if (!condition()) {
            const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            return ::testing::AssertionFailure()
                   << "no longer true after " << after.count() << " ms: " << what;
        }
        if (std::chrono::steady_clock::now() > end) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Until read() has given one value for the whole of quiet, for at most limit; that value is
// left in steady. For a count that a stopped thread may still raise once or twice.
template <typename Read, typename Value>
::testing::AssertionResult wait_steady(const char* what, std::chrono::milliseconds quiet,
                                       std::chrono::milliseconds limit, Read read, Value& steady) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    steady = read();
    auto unchanged_since = std::chrono::steady_clock::now();
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now - unchanged_since >= quiet) return ::testing::AssertionSuccess();
        if (now > give_up) {
            return ::testing::AssertionFailure() << "still changing after " << limit.count()
                                                 << " ms (last " << steady << "): " << what;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Value now_value = read();
        if (now_value != steady) {
            steady = now_value;
            unchanged_since = std::chrono::steady_clock::now();
        }
    }
}
