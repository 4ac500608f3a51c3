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
    ZorvalinClient* client = nullptr;  // the library restarts its server after a crash
    std::string server_path;
    ZorvalinSettings settings{};  // as the running server has them
    bool restart_allowed = true;
    std::FILE* err = stderr;
    ProgressDisplay* display = nullptr;  // none: messages go straight to err
    int32_t restarts = 0;  // told so far
};

// Starts the server; false with problem set (a line for the user) when it does not start.
bool session_start(ServerSession& session, std::string& problem);
// Whether the library restarts a crashed server (at most 3 crashes a minute).
void session_allow_restarts(ServerSession& session, bool allowed);
// Hands the running server the settings, with its own notice window. False when it does
// not answer.
bool session_store_settings(ServerSession& session, const ZorvalinSettings& settings);
// A call found the server gone and the library did not restart it (restarts are off, or
// the driver keeps crashing): says why. Always false: playback cannot go on.
bool session_restart(ServerSession& session);
// Tells each restart the library made since the last look; true when there was one (the
// stream was opened again at the frame written last, so what the dead server held is lost).
bool session_note_restarts(ServerSession& session);
// Quits the server; a warning when it did not end cleanly.
void session_quit(ServerSession& session);

// Writes a message to the error stream, after the progress line.
void session_report(ServerSession& session, const std::string& message);

// "signal 11", "exception 0xC0000005" or "exit code 1": how a server process ended.
std::string describe_server_end(int32_t exit_code);
