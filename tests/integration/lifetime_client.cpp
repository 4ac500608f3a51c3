// A client for the lifetime tests, run as a process of its own so that the test can kill it
// like a crashing media player. It reaches a state, writes "ready <server process id>" to
// its status file, and stays in that state until it is killed:
//   playing   a stream that is being written and played
//   blocked   paused with a full ring, inside a write that cannot finish
//   paused    paused, with no command in flight
//   unwatched starts the server itself without ZORVALIN_CLIENT_PID, waits for its ready
//             signal, and exits 0
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "protocol/object_names.h"
#include "zorvalin/client.h"

namespace {

bool write_status(const char* path, uint32_t server) {
    const std::string temporary = std::string(path) + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) return false;
    std::fprintf(file, "ready %u\n", server);
    std::fclose(file);
    std::remove(path);
    return std::rename(temporary.c_str(), path) == 0;
}

std::string beside_me(const char* name) {
    char folder[1024];
    return executable_folder(folder, sizeof folder) ? std::string(folder) + name : name;
}

[[noreturn]] void stay() {
    for (;;) sleep_ms(1000);
}

int start_unwatched(const char* status) {
    const char* instance = environment_value(instance_variable);
    const ObjectNames names = object_names_for(instance != nullptr ? instance : "");
    PlatformEvent* ready = event_create_or_open(names.client_ready.c_str());
    const char* no_arguments[] = {nullptr};
    PlatformProcess* server = process_start(beside_me(ZORVALIN_SERVER_NAME).c_str(), no_arguments);
    if (ready == nullptr || server == nullptr || event_wait(ready, 60000) != WaitResult::first) return 1;
    if (!write_status(status, process_id(server))) return 1;
    process_close(server);  // left running
    event_close(ready);
    return 0;
}

// Writes until the server has no room left, pacing on the room like a player.
bool fill_ring(ZorvalinClient* client, const std::vector<uint8_t>& block) {
    for (int32_t attempt = 0; attempt < 20000; ++attempt) {
        const int32_t room = zorvalin_writable_bytes(client);
        if (room < 0) return false;
        if (room == 0) return true;
        const int32_t n = std::min<int32_t>(room, static_cast<int32_t>(block.size()));
        if (zorvalin_write(client, block.data(), n) != 0) return false;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    const char* status = argv[2];
    if (mode == "unwatched") return start_unwatched(status);
    if (mode != "playing" && mode != "blocked" && mode != "paused") return 2;

    ZorvalinClient* client =
        zorvalin_start(beside_me(ZORVALIN_SERVER_NAME).c_str(), 60000, nullptr, nullptr);
    if (client == nullptr) return 1;
    ZorvalinSettings settings{};
    settings.buffer_depth = 3;
    if (zorvalin_store_settings(client, &settings) != 0) return 1;
    if (zorvalin_open_stream(client, 44100, 16, 2) <= 0) return 1;
    // A quiet, never silent signal, so that a recording would show every frame.
    std::vector<uint8_t> block(4096);
    for (size_t i = 0; i < block.size(); i += 2) block[i] = static_cast<uint8_t>(1 + i % 64);
    if (!fill_ring(client, block)) return 1;
    if (mode == "playing") {
        if (!write_status(status, zorvalin_server_process_id(client))) return 1;
        for (;;) {
            const int32_t room = zorvalin_writable_bytes(client);
            if (room < 0) return 1;
            if (room == 0) {
                sleep_ms(5);
                continue;
            }
            zorvalin_write(client, block.data(),
                           std::min<int32_t>(room, static_cast<int32_t>(block.size())));
        }
    }
    zorvalin_pause(client, 1);
    if (!write_status(status, zorvalin_server_process_id(client))) return 1;
    if (mode == "paused") stay();
    // Paused with a full ring, this write waits for room that never comes.
    const std::vector<uint8_t> large(1 << 20, 1);
    zorvalin_write(client, large.data(), static_cast<int32_t>(large.size()));
    stay();
}
