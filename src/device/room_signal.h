// The room signal: a client waiting for room in the rings sleeps on a named event instead
// of asking again and again; the buffer switch sets it once the rings have drained to the
// fill the client's wait needs.
#pragma once

#include <cstdint>

#include "device/device_state.h"

// Arms the signal for a fill of wake_fill frames or less; when the rings are already there
// it is set at once. Takes engine_lock.
void arm_room_signal(DeviceState& d, int32_t wake_fill);

// Sets the signal when it is armed, and disarms it: a stop, a seek, a pause, an end or a
// reset means the waiter must look again. Takes engine_lock; any thread but the driver's.
void wake_room_waiter(DeviceState& d);

// For the buffer switch, holding engine_lock: true when the fill has come down to the
// armed level (the signal is then disarmed; the caller sets it after the lock).
inline bool room_reached_locked(DeviceState& d) {
    if (!d.room_armed || d.ring.fill.load(std::memory_order_relaxed) > d.room_wake_fill) return false;
    d.room_armed = false;
    return true;
}
