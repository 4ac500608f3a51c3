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
    // "-": standard input, opened before the server started (it cannot be read twice) and
    // handed over to the stream that plays it.
    AudioSource* standard_input = nullptr;
};

// Starts a fresh server with the settings of the one before, after that one died; nullptr,
// with problem set, when it cannot.
struct ServerRestart {
    ZorvalinClient* (*start)(void* context, std::string& problem) = nullptr;
    void* context = nullptr;
};

struct PlaybackSetup {
    ZorvalinClient* client = nullptr;  // replaced by a fresh one when the server is restarted
    const PlayerOptions* options = nullptr;
    std::string driver_name;
    std::FILE* err = stderr;
    ProgressDisplay* display = nullptr;
    KeyInput* keys = nullptr;  // none: no keys
    ServerRestart restart;
    ClientSettings settings;  // as stored in the server
    int32_t device_outputs = 0;  // the chosen device's outputs, once a refused open found them
    std::vector<int64_t> crash_times_ms;  // of the crashes within the last minute
    int32_t restarts = 0;
    bool some_failed = false;  // a source could not be read and was skipped
};

// stopped: by Ctrl-C or a termination request; quit: by the q key.
enum class PlaybackOutcome { finished, stopped, quit, failed };

// The server has died: tells why and starts a fresh one, unless restarts are off or the
// driver keeps crashing. False when playback cannot go on.
bool restart_server(PlaybackSetup& setup);

// Writes a message to the error stream, after the progress line.
void report(PlaybackSetup& setup, const std::string& message);

PlaybackOutcome play_queue(PlaybackSetup& setup, const std::vector<QueuedSource>& queue);

// "signal 11", "exception 0xC0000005" or "exit code 1": how a server process ended.
std::string describe_server_end(int32_t exit_code);

// Opens a queued source (a file, or the demonstration signal at the options' rate).
bool open_queued_source(const QueuedSource& queued, const PlayerOptions& options,
                        AudioSource& source, std::string& problem);

// "44100 Hz, 16-bit, 2 channels" and the like.
std::string describe_format(const AudioFormat& format);
