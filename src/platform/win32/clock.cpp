// The performance counter, or the multimedia timer where there is none. Each timer read
// raises the timer resolution just around the read and restores it at once.
#include <windows.h>
#include <mmsystem.h>

#include "platform/platform.h"

ClockSource clock_set_up() {
    ClockSource clock{};
    LARGE_INTEGER frequency{};
    clock.has_performance_counter = QueryPerformanceFrequency(&frequency) != 0;
    if (clock.has_performance_counter) {
        clock.clock_frequency = frequency.QuadPart;
        return clock;
    }
    TIMECAPS capabilities{};
    timeGetDevCaps(&capabilities, sizeof capabilities);
    clock.timer_period = capabilities.wPeriodMin;
    clock.clock_frequency = 1000;
    return clock;
}

int64_t clock_read(const ClockSource& clock) {
    if (clock.has_performance_counter) {
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        return counter.QuadPart;
    }
    timeBeginPeriod(clock.timer_period);
    DWORD now = timeGetTime();
    timeEndPeriod(clock.timer_period);
    return static_cast<int64_t>(static_cast<uint64_t>(now));
}

void sleep_ms(uint32_t milliseconds) { Sleep(milliseconds); }
