/*
 * Replaces the ALSA driver registrations of this machine with one for each playback device found,
 * all naming the same library file. Options are read and the library located before anything is
 * removed, so a usage error or a missing library leaves the registrations as they were. Answers 0
 * when all went in, 1 for a failure and 2 for wrong usage.
 */
#include "add_alsa.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "alsa_cards.h"
#include "platform/driver_registry.h"

namespace {

constexpr const char* library_name = "zorvalin_alsa.so";

// The ALSA driver beside this program (a build), or in the libraries' folder of an
// installation (bin/ and lib/zorvalin/).
std::string default_library() {
    std::error_code error;
    // The link leads to the running executable, so the result does not depend on the working
    // directory.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "";
    const std::filesystem::path folder = program.parent_path();
    // A program in /opt/z/bin tries /opt/z/bin/zorvalin_alsa.so first, then
    // /opt/z/lib/zorvalin/zorvalin_alsa.so.
    for (const std::filesystem::path& candidate :
         {folder / library_name, folder.parent_path() / "lib" / "zorvalin" / library_name}) {
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
    }
    return "";
}

// Both the key prefix and the library's file name must match, so a driver added by hand under an
// alsa- key with another library is kept.
bool made_by_add_alsa(const InstalledDriver& driver) {
    return driver.key.rfind("alsa-", 0) == 0 &&
           std::filesystem::path(driver.library).filename() == library_name;
}

}  // namespace

int add_alsa_drivers(int count, char** arguments) {
    std::string library;
    std::string extra_settings;
    // Options come as name and value pairs; when one is repeated, the last value holds.
    for (int i = 0; i < count; i += 2) {
        if (i + 1 >= count) return 2;
        if (std::strcmp(arguments[i], "--library") == 0)
            library = arguments[i + 1];
        else if (std::strcmp(arguments[i], "--settings") == 0)
            extra_settings = arguments[i + 1];
        else
            return 2;
    }
    if (library.empty()) library = default_library();
    if (library.empty() || !std::filesystem::is_regular_file(library)) {
        std::fprintf(
            stderr, "zorvalin-register: the ALSA driver %s was not found; name it with --library\n",
            library.empty() ? library_name : library.c_str());
        return 1;
    }

    // The list is made afresh: drivers of devices no longer there go.
    for (const InstalledDriver& driver : installed_drivers_list())
        if (made_by_add_alsa(driver)) installed_driver_unregister(driver.key);

    const std::vector<AlsaRegistration> registrations = alsa_registrations(alsa_playback_devices());
    if (registrations.empty()) {
        std::fprintf(stderr, "zorvalin-register: no ALSA playback device found\n");
        return 1;
    }
    int status = 0;
    for (const AlsaRegistration& r : registrations) {
        const std::string settings =
            extra_settings.empty() ? r.settings : r.settings + ";" + extra_settings;
        // One device that cannot be registered does not keep the others out; it only turns the
        // exit code to 1.
        if (!installed_driver_register(r.key, r.description, "", library, settings)) {
            std::fprintf(stderr, "zorvalin-register: could not register %s\n", r.key.c_str());
            status = 1;
            continue;
        }
        std::printf("%s: %s (%s)\n", r.key.c_str(), r.description.c_str(), settings.c_str());
    }
    return status;
}
