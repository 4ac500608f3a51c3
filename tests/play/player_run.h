// zorvalin-play run in-process, its output and errors caught in files beside the tests.
#pragma once

#include <string>
#include <vector>

struct PlayerRunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the player with the arguments (without the program name) against the server program,
// writing its output to <name>-out.txt and <name>-err.txt.
PlayerRunResult run_player_captured(const std::vector<std::string>& arguments,
                                    const std::string& server, const std::string& name);
