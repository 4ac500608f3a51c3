// The clock of the position estimate: the system's high-resolution counter where there is
// one, else the millisecond timer. Set up once when the engine is created.
#pragma once

#include <cstdint>

#include "device/device_state.h"

void clock_initialise(DeviceState& device);
int64_t clock_now(const DeviceState& device);
