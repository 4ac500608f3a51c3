// The real-time channel: driver list, settings, reset request and the two time queries,
// served on a thread of their own so they are answered while a write or drain runs.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "platform/platform.h"

struct RealtimeThreadStart {
    OutputEngine* engine;
    uint8_t* block;
    PlatformEvent* ready;
    PlatformEvent* stop;
    const char* request_name;
    const char* reply_name;
};

// Executes the real-time command in the block, writing its result where it has one.
void execute_realtime_command(OutputEngine& e, uint8_t* block);

// Thread body: creates the channel's events, sets ready, serves until stop is set.
void realtime_thread_main(void* start);
