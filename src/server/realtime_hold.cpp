/*
 * Matches a thread's hold to the device: taken while it is open with realtime_memory set, released
 * otherwise.
 */
#include "server/realtime_hold.h"

#include "protocol/common_buffer.h"

void follow_realtime_device(const OutputEngine& e, RealtimeHold& hold) {
    const bool wanted = e.device_open && e.realtime_memory;
    if (wanted && hold.task == nullptr) hold.task = pro_audio_join();
    if (wanted && hold.block != nullptr && !hold.block_held) {
        // A failed lock leaves block_held false, so the next call tries again.
        hold.block_held = memory_lock(hold.block, common_buffer_size);
    }
    if (!wanted) release_realtime_hold(hold);
}

// Clearing each field once it is given back makes repeated calls harmless.
void release_realtime_hold(RealtimeHold& hold) {
    if (hold.task != nullptr) {
        pro_audio_leave(hold.task);
        hold.task = nullptr;
        // Leaving the task gives the thread back its own level: normal, with the device shut.
        current_thread_set_priority(0);
    }
    if (hold.block_held) {
        memory_unlock(hold.block, common_buffer_size);
        hold.block_held = false;
    }
}
