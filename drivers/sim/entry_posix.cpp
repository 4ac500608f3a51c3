// The Linux face of the sim: the factory the host library looks up. Each registration's
// entry file carries the description and the settings string.
#include <fstream>
#include <string>

#include "asio/asio.h"
#include "sim_driver.h"
#include "sim_settings.h"

namespace {

struct SimEntry {
    bool readable = false;
    std::string description;
    std::string settings;
};

SimEntry read_entry(const char* path) {
    SimEntry entry;
    std::ifstream file(path != nullptr ? path : "");
    if (!file) return entry;
    entry.readable = true;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("description=", 0) == 0) entry.description = line.substr(12);
        else if (line.rfind("settings=", 0) == 0) entry.settings = line.substr(9);
    }
    return entry;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AsioDriver* zorvalin_asio_create_driver(
    const char* entry_path) {
    SimEntry entry = read_entry(entry_path);
    SimSettings settings = sim_settings_parse(entry.settings);
    if (!entry.readable)
        settings.problem = std::string("Cannot read the driver entry ") +
                           (entry_path != nullptr ? entry_path : "(none)");
    return new SimDriver(settings, entry.description, nullptr);
}
