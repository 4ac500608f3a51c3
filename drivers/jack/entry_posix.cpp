// The factory the host library looks up. The registration's entry file carries the
// description and the settings string.
#include <jack/jack.h>

#include <fstream>
#include <string>

#include "asio/asio.h"
#include "jack_driver.h"
#include "jack_settings.h"

namespace {

struct JackEntry {
    bool readable = false;
    std::string description;
    std::string settings;
};

JackEntry read_entry(const char* path) {
    JackEntry entry;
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

// The server shows no messages of its own; neither does JACK's library inside it.
void quiet(const char*) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) AsioDriver* zorvalin_asio_create_driver(
    const char* entry_path) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    const JackEntry entry = read_entry(entry_path);
    JackSettings settings = jack_settings_parse(entry.settings);
    if (!entry.readable) {
        settings.problem = std::string("Cannot read the driver entry ") +
                           (entry_path != nullptr ? entry_path : "(none)");
    }
    return new JackDriver(settings, entry.description);
}
