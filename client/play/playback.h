// Playing a queue of sources through a started server, one stream per source, gaplessly
// where a source continues the rate and channels of the one before.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_source.h"
#include "player_options.h"
#include "progress.h"
#include "terminal.h"
#include "zorvalin_client.h"

struct QueuedSource {
    std::string path;  // empty: the demonstration signal
    AudioFormat format;
};

struct PlaybackSetup {
    ZorvalinClient* client = nullptr;
    const PlayerOptions* options = nullptr;
    std::string driver_name;
    std::FILE* err = stderr;
    ProgressDisplay* display = nullptr;
    KeyInput* keys = nullptr;  // none: no keys
};

// stopped: by Ctrl-C or a termination request; quit: by the q key.
enum class PlaybackOutcome { finished, stopped, quit, failed };

PlaybackOutcome play_queue(const PlaybackSetup& setup, const std::vector<QueuedSource>& queue);

// Opens a queued source (a file, or the demonstration signal at the options' rate).
bool open_queued_source(const QueuedSource& queued, const PlayerOptions& options,
                        AudioSource& source, std::string& problem);

// "44100 Hz, 16-bit, 2 channels" and the like.
std::string describe_format(const AudioFormat& format);
