// The factory the host library looks up. The registration's entry file carries the
// description and the settings string.
#include <jack/jack.h>

#include <string>

#include "asio/asio.h"
#include "driver_entry.h"
#include "jack_driver.h"
#include "jack_settings.h"

namespace {

// The server shows no messages of its own; neither does JACK's library inside it.
void quiet(const char*) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) AsioDriver* zorvalin_asio_create_driver(
    const char* entry_path) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    const DriverEntry entry = read_driver_entry(entry_path);
    JackSettings settings = jack_settings_parse(entry.settings);
    if (!entry.readable) {
        settings.problem = std::string("Cannot read the driver entry ") +
                           (entry_path != nullptr ? entry_path : "(none)");
    }
    return new JackDriver(settings, entry.description);
}
