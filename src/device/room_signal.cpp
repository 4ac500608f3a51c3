/*
 * Arms and disarms the wait for ring room under engine_lock, setting the event only after
 * releasing it.
 */
#include "device/room_signal.h"

void arm_room_signal(DeviceState& d, int32_t wake_fill) {
    lock_enter(d.engine_lock);
    d.room_armed = true;
    d.room_wake_fill = wake_fill;
    // The fill may already be low enough, and then the waiter must not depend on another switch.
    const bool reached = room_reached_locked(d);
    lock_leave(d.engine_lock);
    if (reached && d.room_signal != nullptr) event_set(d.room_signal);
}

void wake_room_waiter(DeviceState& d) {
    if (d.engine_lock == nullptr) return;
    lock_enter(d.engine_lock);
    const bool armed = d.room_armed;
    d.room_armed = false;
    lock_leave(d.engine_lock);
    if (armed && d.room_signal != nullptr) event_set(d.room_signal);
}
