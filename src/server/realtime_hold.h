// What a serving thread holds while the device plays at the real-time process level: a
// place in the system's audio scheduler (Windows) and, for the control thread, the shared
// block resident in memory. Each thread follows the device after every command it serves,
// and lets go when it ends.
#pragma once

#include <cstdint>

#include "engine/engine.h"

struct RealtimeHold {
    ProAudioTask* task = nullptr;
    uint8_t* block = nullptr;  // the block this thread keeps resident; none for the others
    bool block_held = false;
};

void follow_realtime_device(const OutputEngine& e, RealtimeHold& hold);
void release_realtime_hold(RealtimeHold& hold);
