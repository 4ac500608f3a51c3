// zorvalin-register: adds, removes and lists the ASIO drivers of this machine.
//   zorvalin-register add KEY --description TEXT --library PATH [--clsid {...}] [--settings TEXT]
//   zorvalin-register remove KEY
//   zorvalin-register list
//   zorvalin-register add-alsa [--library PATH] [--settings TEXT]   (Linux, with ALSA)
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/driver_registry.h"
#ifdef ZORVALIN_REGISTER_ALSA
#include "add_alsa.h"
#endif

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
// add_alsa_drivers answers a literal 2 for wrong usage and main compares it with this constant, so
// the two must stay equal.
constexpr int exit_usage = 2;

// The stream is a parameter because --help is an answer and goes to stdout, while a mistake sends
// the same text to stderr.
void print_usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: zorvalin-register add KEY --description TEXT --library PATH"
                 " [--clsid {...}] [--settings TEXT]\n"
                 "       zorvalin-register remove KEY\n"
                 "       zorvalin-register list\n");
#ifdef ZORVALIN_REGISTER_ALSA
    std::fprintf(to, "       zorvalin-register add-alsa [--library PATH] [--settings TEXT]\n");
#endif
    std::fprintf(to, "       zorvalin-register --help\n");
}

// Returns the exit code so that a caller can print and leave in one statement.
int usage() {
    print_usage(stderr);
    return exit_usage;
}

struct AddOptions {
    std::string key;
    std::string description;
    std::string library;
    std::string clsid;
    std::string settings;
    // These record that an option was given, not that its text is non-empty: --description ""
    // passes the check in parse_add, while leaving the option out does not.
    bool has_description = false;
    bool has_library = false;
};

// Takes the first argument as the key whatever it looks like, then name and value pairs. For KEY
// --description D --library P, count is 5 and the loop stops at 1 and 3. The caller must make sure
// that count is at least 1.
bool parse_add(int count, char** arguments, AddOptions& options) {
    options.key = arguments[0];
    for (int i = 1; i < count; i += 2) {
        // A name left over at the end has no value.
        if (i + 1 >= count) return false;
        const char* name = arguments[i];
        std::string value = arguments[i + 1];
        if (std::strcmp(name, "--description") == 0) {
            options.description = value;
            options.has_description = true;
        } else if (std::strcmp(name, "--library") == 0) {
            options.library = value;
            options.has_library = true;
        } else if (std::strcmp(name, "--clsid") == 0) {
            options.clsid = value;
        } else if (std::strcmp(name, "--settings") == 0) {
            options.settings = value;
        } else {
            return false;
        }
    }
    // The class id and the settings may be left out and are then passed on as empty strings.
    return options.has_description && options.has_library;
}

int add_driver(int count, char** arguments) {
    AddOptions options;
    // The count is tested first because parse_add reads arguments[0] unchecked.
    if (count < 1 || !parse_add(count, arguments, options)) return usage();
    if (!installed_driver_register(options.key, options.description, options.clsid,
                                   options.library, options.settings)) {
        std::fprintf(stderr, "zorvalin-register: could not register %s\n", options.key.c_str());
        return exit_failed;
    }
    return exit_ok;
}

int remove_driver(const char* key) {
    if (!installed_driver_unregister(key)) {
        std::fprintf(stderr, "zorvalin-register: no driver registered as %s\n", key);
        return exit_failed;
    }
    return exit_ok;
}

int list_drivers() {
    // Drivers whose library is missing are not listed, as the host library would not list them.
    for (const InstalledDriver& driver : installed_drivers_list()) {
        std::printf("%s\n  description: %s\n  library: %s\n", driver.key.c_str(),
                    driver.description.c_str(), driver.library.c_str());
        // The class id line appears only for a driver that has one, whereas the settings line is
        // printed even when empty.
        if (!driver.clsid.empty()) std::printf("  clsid: %s\n", driver.clsid.c_str());
        std::printf("  settings: %s\n", driver.settings.c_str());
    }
    return exit_ok;
}

}  // namespace

// Chooses the command by its first word. The help, remove and list commands need an exact argument
// count, so a surplus argument falls through to the usage text; add and add-alsa check their own.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    if ((command == "--help" || command == "-h") && argc == 2) {
        print_usage(stdout);
        std::printf("Drivers are listed in %s.\n", installed_drivers_place().c_str());
#ifdef ZORVALIN_REGISTER_ALSA
        std::printf("add-alsa registers one ALSA driver per playback device (keys alsa-CARD-DEVICE,\n"
                    "replacing those an earlier add-alsa made), playing the device's hw: PCM; TEXT is\n"
                    "added to each driver's settings (period=FRAMES;periods=N).\n");
#endif
        return exit_ok;
    }
    // Skips the program name and the command word, so the key becomes argument 0.
    if (command == "add") return add_driver(argc - 2, argv + 2);
    if (command == "remove" && argc == 3) return remove_driver(argv[2]);
    if (command == "list" && argc == 2) return list_drivers();
#ifdef ZORVALIN_REGISTER_ALSA
    if (command == "add-alsa") {
        const int status = add_alsa_drivers(argc - 2, argv + 2);
        // add_alsa_drivers prints nothing for wrong usage, so the text is printed here.
        return status == exit_usage ? usage() : status;
    }
#endif
    return usage();
}
