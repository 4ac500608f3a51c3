/*
 * Runs the player in-process with its output and errors sent to two files, then reads them back
 * into the result beside the exit code; runs that share a name overwrite each other's files.
 */
#include "player_run.h"

#include <cstdio>

#include "file_contents.h"
#include "player.h"
#include "server_process.h"

PlayerRunResult run_player_captured(const std::vector<std::string>& arguments,
                                    const std::string& server, const std::string& name) {
    const std::string out_path = test_file(name + "-out.txt");
    const std::string err_path = test_file(name + "-err.txt");
    PlayerContext context;
    context.server_path = server;
    context.out = std::fopen(out_path.c_str(), "wb");
    context.err = std::fopen(err_path.c_str(), "wb");
    std::vector<const char*> argv = {"zorvalin-play"};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    PlayerRunResult result;
    result.exit_code = run_player(static_cast<int>(argv.size()), argv.data(), context);
    // Closing flushes what stdio still buffers; read earlier, the files could lack their end.
    std::fclose(context.out);
    std::fclose(context.err);
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    return result;
}
