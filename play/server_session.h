// The player's server: the handle it plays through, the settings that server was given,
// what the player says on its error stream, and the restart after the server died under a
// stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "progress.h"
#include "zorvalin/client.h"

struct ServerSession {
    ZorvalinClient* client = nullptr;  // replaced by a fresh one when the server is restarted
    std::string server_path;
    ZorvalinSettings settings{};  // as the running server has them
    bool restart_allowed = true;
    std::FILE* err = stderr;
    ProgressDisplay* display = nullptr;  // none: messages go straight to err
    std::vector<int64_t> crash_times_ms;  // of the crashes within the last minute
    int32_t restarts = 0;
};

// Starts the server; false with problem set (a line for the user) when it does not start.
bool session_start(ServerSession& session, std::string& problem);
// Hands the running server the settings, with its own notice window. False when it does
// not answer.
bool session_store_settings(ServerSession& session, const ZorvalinSettings& settings);
// The server has died: says why and starts a fresh one with the same settings, unless
// restarts are off or the driver keeps crashing. False when playback cannot go on.
bool session_restart(ServerSession& session);
// Quits the server; a warning when it did not end cleanly.
void session_quit(ServerSession& session);

// Writes a message to the error stream, after the progress line.
void session_report(ServerSession& session, const std::string& message);

// "signal 11", "exception 0xC0000005" or "exit code 1": how a server process ended.
std::string describe_server_end(int32_t exit_code);
