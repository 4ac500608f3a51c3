// Playing one source as one stream on an open device: feeding it as the server makes room,
// the keys, the progress line, the drain at its end, and going on after a server crash.
#pragma once

#include <cstdint>

#include "audio_source.h"
#include "playback_setup.h"

// server_gone is internal to a stream's play: a crash that could not be recovered from
// ends it as failed.
enum class StreamEnd { played, stopped, quit, failed };

// Plays source to its end; with continues_gaplessly it returns as soon as everything is
// written, and the next stream plays on behind what is queued.
StreamEnd play_stream(PlaybackSetup& setup, AudioSource& source, int32_t file_number,
                      int32_t file_count, bool continues_gaplessly);
