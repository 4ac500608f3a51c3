// The clock of the position estimate: the system's high-resolution counter where there is
// one, else the millisecond timer. Set up once when the engine is created.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern ClockSource engine_clock;

void clock_initialise();
int64_t clock_now();
