// Playing a queue of sources through the session's server, one stream per source,
// gaplessly where a source continues the rate and channels of the one before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// stopped: by Ctrl-C or a termination request; quit: by the q key.
enum class PlaybackOutcome { finished, stopped, quit, failed };

PlaybackOutcome play_queue(PlaybackSetup& setup, const std::vector<QueuedSource>& queue);

// "44100 Hz, 16-bit, 2 channels" and the like.
std::string describe_format(const AudioFormat& format);
