// zorvalin-play: plays audio files through zorvalin-server, which it starts from its own
// folder.
#include <string>

#include "platform/platform.h"
#include "player.h"
#include "terminal.h"

int main(int argc, char** argv) {
    stop_request_watch();
    PlayerContext context;
    char folder[4096];
    context.server_path = executable_folder(folder, sizeof folder)
                              ? std::string(folder) + ZORVALIN_SERVER_FILE
                              : std::string(ZORVALIN_SERVER_FILE);
    return run_player(argc, argv, context);
}
