// zorvalin-play as a function: the command line in, an exit code out, with the streams it
// writes to and the server program it starts given by the caller.
#pragma once

#include <cstdio>
#include <string>

constexpr int player_exit_ok = 0;
constexpr int player_exit_failed = 1;  // a file, the server, the driver or the device failed
constexpr int player_exit_usage = 2;
// Stopped by a signal: 128 + the signal (stop_request_exit_code in terminal.h).

struct PlayerContext {
    std::string server_path;
    std::FILE* out = stdout;  // progress and the driver list
    std::FILE* err = stderr;  // warnings and errors
};

int run_player(int argc, const char* const* argv, const PlayerContext& context);
