// What every stream of the player's queue plays with: the queue's entries, the server
// session, the options and what was learnt of the device.
#pragma once

#include <cstdint>
#include <string>

#include "audio_source.h"
#include "player_options.h"
#include "server_session.h"
#include "terminal.h"

struct QueuedSource {
    std::string path;  // empty: the demonstration signal
    AudioFormat format;
    // "-": standard input, opened before the server started (it cannot be read twice) and
    // handed over to the stream that plays it.
    AudioSource* standard_input = nullptr;
};

// What every stream of the queue plays with.
struct PlaybackSetup {
    ServerSession* session = nullptr;
    const PlayerOptions* options = nullptr;
    std::string driver_name;
    KeyInput* keys = nullptr;  // none: no keys
    int32_t device_outputs = 0;  // the chosen device's outputs, once a refused open told them
    bool some_failed = false;    // a source could not be read and was skipped
};
