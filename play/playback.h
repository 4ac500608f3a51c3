// Playing a queue of sources through the session's server, one stream per source,
// gaplessly where a source continues the rate and channels of the one before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "playback_setup.h"

// stopped: by Ctrl-C or a termination request; quit: by the q key.
enum class PlaybackOutcome { finished, stopped, quit, failed };

PlaybackOutcome play_queue(PlaybackSetup& setup, const std::vector<QueuedSource>& queue);
