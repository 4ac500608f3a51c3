// The factory the host library looks up. The registration's entry file carries the
// description and the settings string.
#include <alsa/asoundlib.h>

#include <string>

#include "alsa_driver.h"
#include "alsa_settings.h"
#include "asio/asio.h"
#include "driver_entry.h"

namespace {

// The server shows no messages of its own; neither does alsa-lib inside it.
void quiet(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) AsioDriver* zorvalin_asio_create_driver(
    const char* entry_path) {
    snd_lib_error_set_handler(quiet);
    const DriverEntry entry = read_driver_entry(entry_path);
    AlsaSettings settings = alsa_settings_parse(entry.settings);
    if (!entry.readable) {
        settings.problem = std::string("Cannot read the driver entry ") +
                           (entry_path != nullptr ? entry_path : "(none)");
    }
    return new AlsaDriver(settings, entry.description);
}
