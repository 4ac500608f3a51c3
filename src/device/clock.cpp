/*
 * Keeps the clock source in the device record and reads it there.
 */
#include "device/clock.h"

void clock_initialise(DeviceState& device) { device.clock = clock_set_up(); }

int64_t clock_now(const DeviceState& device) { return clock_read(device.clock); }
