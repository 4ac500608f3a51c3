// zorvalin-play: plays audio files through zorvalin-server, the one installed with the
// client library it is linked with (the one in its own folder).
#include <string>

#include "player.h"
#include "terminal.h"
#include "zorvalin/client.h"

int main(int argc, char** argv) {
    stop_request_watch();
    PlayerContext context;
    char path[4096];
    const int32_t length = zorvalin_installed_server_path(path, sizeof path);
    context.server_path = length > 0 && length < static_cast<int32_t>(sizeof path)
                              ? std::string(path)
                              : std::string(ZORVALIN_SERVER_FILE);
    return run_player(argc, argv, context);
}
