#include "test_support.h"

#include <atomic>
#include <vector>

static ClockSource test_clock() {
    static ClockSource clock = clock_set_up();
    return clock;
}

int64_t clock_ticks() { return clock_read(test_clock()); }

int64_t elapsed_ms_since(int64_t start_ticks) {
    return (clock_ticks() - start_ticks) * 1000 / test_clock().clock_frequency;
}

std::string unique_name(const char* what) {
    static std::atomic<int> counter{0};
    return std::string("zorvalin test ") + what + " " + std::to_string(current_process_id()) + " " +
           std::to_string(counter.fetch_add(1));
}

PlatformProcess* start_peer(std::initializer_list<std::string> arguments) {
    char folder[4096];
    if (!executable_folder(folder, sizeof folder)) return nullptr;
    std::string program = std::string(folder) + PLATFORM_TEST_PEER_NAME;
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return process_start(program.c_str(), argv.data());
}
