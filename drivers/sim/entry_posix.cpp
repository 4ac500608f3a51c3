// The Linux face of the sim: the factory the host library looks up. Each registration's
// entry file carries the description and the settings string.
#include <string>

#include "asio/asio.h"
#include "driver_entry.h"
#include "sim_driver.h"
#include "sim_settings.h"

extern "C" __attribute__((visibility("default"))) AsioDriver* zorvalin_asio_create_driver(
    const char* entry_path) {
    DriverEntry entry = read_driver_entry(entry_path);
    SimSettings settings = sim_settings_parse(entry.settings);
    if (!entry.readable)
        settings.problem = std::string("Cannot read the driver entry ") +
                           (entry_path != nullptr ? entry_path : "(none)");
    return new SimDriver(settings, entry.description, nullptr);
}
