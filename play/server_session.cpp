/*
 * Runs the server program for the player through the Zorvalin client library: start, settings,
 * crash reports and quit. session_start fills session.client, which the settings and restart calls
 * then use, and session_quit clears it. The library itself replaces a crashed server; the code
 * here sets the limits for that, tells the user about each restart and explains when no more will
 * come. Messages go through session_report, which keeps them off the live progress line.
 */
#include "server_session.h"

#include <algorithm>

#include "terminal.h"

namespace {

constexpr int32_t server_ready_timeout_ms = 20000;
constexpr int32_t server_quit_timeout_ms = 5000;
// A driver that crashes this often is not worth another start.
constexpr size_t crashes_to_give_up = 3;
constexpr int64_t crash_window_ms = 60000;

// The server path is added only where it helps to explain the failure; a bad instance name is
// shown with the environment variable that holds it.
std::string start_problem(const ZorvalinStartFailure& failure, const std::string& server) {
    char text[256];
    zorvalin_start_failure_text(&failure, text, sizeof text);
    switch (failure.reason) {
        case ZORVALIN_START_BAD_INSTANCE: {
            return "ZORVALIN_INSTANCE \"" + environment_text("ZORVALIN_INSTANCE") +
                   "\" is not an instance name: " + text;
        }
        case ZORVALIN_START_NAMES_TAKEN:
            return text;
        case ZORVALIN_START_NOT_STARTED:
            return "the server did not start: " + std::string(text) + " (" + server + ")";
        default:
            return std::string(text) + " (" + server + ")";
    }
}

}  // namespace

bool session_start(ServerSession& session, std::string& problem) {
    child_start_section_begin();
    ZorvalinStartFailure failure{};
    ZorvalinClient* client = zorvalin_start(session.server_path.c_str(), server_ready_timeout_ms,
                                            nullptr, &failure);
    // Comes before the failure check, so that the section is closed whether or not the server
    // started.
    child_start_section_end();
    if (client == nullptr) {
        problem = start_problem(failure, session.server_path);
        return false;
    }
    session.client = client;
    // A crashed driver takes its server with it: the library starts a fresh one and opens
    // the stream again, unless restarts are off or the driver keeps crashing.
    session_allow_restarts(session, session.restart_allowed);
    return true;
}

void session_allow_restarts(ServerSession& session, bool allowed) {
    session.restart_allowed = allowed;
    zorvalin_set_restart(session.client, allowed ? static_cast<int32_t>(crashes_to_give_up) : 0,
                         static_cast<int32_t>(crash_window_ms));
    // The player reads its file again from where the listener was: the call the crash
    // interrupted is not made again but answers ZORVALIN_RESTARTED.
    zorvalin_set_restart_retry(session.client, 0);
}

bool session_store_settings(ServerSession& session, const ZorvalinSettings& settings) {
    session.settings = settings;
    // The window is filled in here from the client, replacing whatever the caller's settings had
    // in that field.
    session.settings.client_window = zorvalin_notice_window(session.client);
    return zorvalin_store_settings(session.client, &session.settings) == 0;
}

void session_report(ServerSession& session, const std::string& message) {
    if (session.display != nullptr) progress_end_line(*session.display);
    std::fprintf(session.err, "zorvalin-play: %s\n", message.c_str());
    std::fflush(session.err);
}

// Starts nothing and returns false on every path: it reports why playback cannot go on, after the
// library's own restarts have been used up or were not allowed.
bool session_restart(ServerSession& session) {
    int32_t exit_code = 0;
    const std::string why = "the server ended unexpectedly (" +
                            (zorvalin_server_ended(session.client, &exit_code) != 0
                                 ? describe_server_end(exit_code)
                                 : std::string("it does not answer")) + ")";
    // Restarts that did succeed are reported first, so the messages appear in the order of events.
    session_note_restarts(session);
    if (!session.restart_allowed) {
        session_report(session, why);
        return false;
    }
    // The library restarts the server by itself; a call that still finds it gone means it
    // gave up: the crash limit, or a fresh server that did not start.
    ZorvalinRestartInfo info{};
    zorvalin_restart_info(session.client, &info);
    // The crash that was not followed by a restart counts too: 2 restarts make 3 crashes, which
    // reaches the limit, while 1 restart makes 2 and means the new server failed to start.
    const int32_t crashes = info.restarts + 1;
    if (crashes >= static_cast<int32_t>(crashes_to_give_up)) {
        session_report(session, why + "; the driver crashed " + std::to_string(crashes) +
                                    " times within 60 s: giving up");
    } else {
        session_report(session, why + " and could not be started again");
    }
    return false;
}

// Returns true when there were restarts not yet reported. session.restarts holds how many the user
// has been told of, so going from 1 to 3 prints messages (2) and (3), both with the last exit
// code.
bool session_note_restarts(ServerSession& session) {
    ZorvalinRestartInfo info{};
    if (session.client == nullptr || zorvalin_restart_info(session.client, &info) != 0) return false;
    if (info.restarts <= session.restarts) return false;
    const std::string why = "the server ended unexpectedly (" + describe_server_end(info.last_exit_code) + ")";
    while (session.restarts < info.restarts) {
        session.restarts += 1;
        session_report(session, why + ": driver crashed, restarted (" + std::to_string(session.restarts) + ")");
    }
    return true;
}

void session_quit(ServerSession& session) {
    if (session.client == nullptr) return;
    const int32_t server_exit = zorvalin_quit(session.client, server_quit_timeout_ms);
    // Cleared at once, so a second session_quit returns early and the old handle is not used
    // again.
    session.client = nullptr;
    if (server_exit != 0) {
        session_report(session, "warning: the server did not quit cleanly (exit code " +
                                    std::to_string(server_exit) + ")");
    }
}

// Windows exception codes are negative as int32_t, so the value is compared unsigned: -1073741819
// becomes 0xC0000005. Codes 129 to 191 are read as 128 plus a signal, so 139 gives "signal 11".
std::string describe_server_end(int32_t exit_code) {
    const uint32_t code = static_cast<uint32_t>(exit_code);
    char text[48];
    if (code >= 0xC0000000u) {
        std::snprintf(text, sizeof text, "exception 0x%08X", static_cast<unsigned>(code));
    } else if (exit_code > 128 && exit_code < 128 + 64) {
        std::snprintf(text, sizeof text, "signal %d", exit_code - 128);
    } else {
        std::snprintf(text, sizeof text, "exit code %d", exit_code);
    }
    return text;
}
