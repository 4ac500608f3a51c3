// The watch on the client's process: when the client ends, for any reason, the main thread
// is woken to close the device and shut the server down, even from inside a write or drain.
#pragma once

#include <atomic>

#include "engine/engine.h"
#include "platform/platform.h"

// How long the main thread has, after the client's end, to close the device and end the
// process before the watch ends the process itself (a driver call that never returns).
constexpr int32_t client_gone_exit_limit_ms = 5000;

struct ClientWatchStart {
    OutputEngine* engine;
    ProcessWatch* watch;
    PlatformEvent* stop;             // set by the shutdown; ends the watch thread
    std::atomic<bool>* client_gone;  // read by the control loop
};

// Thread body. The starter keeps start alive until the thread has ended.
void client_watch_main(void* start);
