// The control channel: the main thread's command loop over the shared block.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/engine.h"
#include "platform/platform.h"

// Executes the control command in the block and answers the word to write back at its
// command offset. quit is set for command 2.
int32_t execute_control_command(OutputEngine& e, uint8_t* block, bool* quit);

// Serves the channel until command 2 has been answered, or until end_requested (the
// client's end, a termination request) is found set when the engine's service event wakes
// it: the device is then closed as command 2 does.
void serve_control_channel(OutputEngine& e, uint8_t* block, PlatformEvent* request, PlatformEvent* reply,
                           const std::atomic<bool>& end_requested);
