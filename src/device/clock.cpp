#include "device/clock.h"

ClockSource engine_clock = {false, 1000, 0};

void clock_initialise() { engine_clock = clock_set_up(); }

int64_t clock_now() { return clock_read(engine_clock); }
