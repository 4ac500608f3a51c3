// CLOCK_MONOTONIC stands in for the performance counter, at one tick per nanosecond.
#include <cerrno>
#include <ctime>

#include "platform/platform.h"

ClockSource clock_set_up() {
    ClockSource clock{};
    timespec resolution{};
    clock.has_performance_counter = clock_getres(CLOCK_MONOTONIC, &resolution) == 0;
    clock.clock_frequency = clock.has_performance_counter ? 1000000000 : 1000;
    clock.timer_period = 1;
    return clock;
}

int64_t clock_read(const ClockSource& clock) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t nanoseconds = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    // The millisecond timer of a system without a counter: whole milliseconds, 32 bits
    // wide like the Windows timer, zero-extended.
    if (!clock.has_performance_counter) return static_cast<uint32_t>(nanoseconds / 1000000);
    return nanoseconds;
}

void sleep_ms(uint32_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
