// The watches that end the server from outside: the client's process ending, and a
// termination request to the server's own process (SIGTERM, Ctrl-C). Either wakes the main
// thread to close the device and shut the server down as the quit command does, even from
// inside a write or drain.
#pragma once

#include <atomic>

#include "engine/engine.h"
#include "platform/platform.h"

// How long the main thread has, after the client's end or a termination request, to close
// the device and end the process before the watch ends the process itself (a driver call
// that never returns).
constexpr int32_t client_gone_exit_limit_ms = 5000;

struct ClientWatchStart {
    OutputEngine* engine;
    ProcessWatch* watch;
    PlatformEvent* stop;              // set by the shutdown; ends the watch thread
    std::atomic<bool>* end_requested;  // read by the control loop
};

// Thread body. The starter keeps start alive until the thread has ended.
void client_watch_main(void* start);

struct TerminationWatchStart {
    OutputEngine* engine;
    TerminationWatch* watch;
    PlatformEvent* stop;
    std::atomic<bool>* end_requested;
    std::atomic<bool>* terminated;  // the end was asked for by a termination request
};

// Thread body, as client_watch_main.
void termination_watch_main(void* start);
