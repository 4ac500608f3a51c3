// The Linux driver list: a folder of small text entry files, one per driver. The file name
// is the driver's key; its lines are description=..., library=/abs/path.so, settings=...
#include "platform/driver_registry.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "asio/asio.h"

namespace {

// False for an empty path, a missing file or a folder. stat follows links, so a link to a regular
// file passes.
bool is_regular_file(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Keys name files inside the folder: nothing that could step out of it or hide.
bool key_is_valid(const std::string& key) {
    return !key.empty() && key[0] != '.' && key.find('/') == std::string::npos;
}

// An entry gives each value one line, so a line break inside a value would start a new line that
// read_entry could take for another field.
bool is_single_line(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

// Does not check the key: callers pass it through key_is_valid first, since a key with a slash
// would lead out of the folder.
std::string entry_path(const std::string& key) {
    return installed_driver_folder() + "/" + key;
}

// Reads one entry file; unknown lines and comments are skipped.
bool read_entry(const std::string& path, InstalledDriver& entry) {
    std::ifstream file(path);
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) {
        // getline removes only the line feed; a carriage return left from a CRLF file would become
        // part of the library path, and the file would not be found.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Splits at the first equals sign, so a value may hold more of them: "settings=a=b" gives
        // the name "settings" and the value "a=b".
        size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        std::string name = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        // Names must match exactly, with no spaces trimmed, and when a name is repeated the last
        // line wins.
        if (name == "description") entry.description = value;
        else if (name == "library") entry.library = value;
        else if (name == "settings") entry.settings = value;
    }
    // True means only that the file could be opened. An entry without a library line is dropped
    // later, when installed_drivers_list checks the empty path.
    return true;
}

}  // namespace

std::string installed_driver_folder() {
    const char* folder = std::getenv("ZORVALIN_DRIVER_DIR");
    // A variable set to nothing counts as unset. It is read at each call, so a change takes effect
    // at once.
    if (folder != nullptr && folder[0] != '\0') return folder;
    return "/etc/zorvalin/drivers";
}

std::string installed_drivers_place() {
    const char* folder = std::getenv("ZORVALIN_DRIVER_DIR");
    // Must stay the same test as in installed_driver_folder, or the text would name the wrong
    // origin for the folder.
    const bool chosen = folder != nullptr && folder[0] != '\0';
    return "the folder " + installed_driver_folder() +
           (chosen ? " (ZORVALIN_DRIVER_DIR)" : " (ZORVALIN_DRIVER_DIR names another)");
}

std::vector<InstalledDriver> installed_drivers_list() {
    std::vector<std::string> keys;
    std::error_code error;
    // With the error argument, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& item : std::filesystem::directory_iterator(installed_driver_folder(), error)) {
        std::string key = item.path().filename().string();
        // The leading-dot rule also hides the temporary files that installed_driver_register
        // writes here.
        if (key_is_valid(key)) keys.push_back(key);
    }
    // Directory order is unspecified; sorting by key keeps the list the same from one call to the
    // next.
    std::sort(keys.begin(), keys.end());

    std::vector<InstalledDriver> drivers;
    for (const std::string& key : keys) {
        InstalledDriver entry;
        entry.key = key;
        if (!is_regular_file(entry_path(key)) || !read_entry(entry_path(key), entry)) continue;
        if (!is_regular_file(entry.library)) continue;
        drivers.push_back(entry);
    }
    return drivers;
}

DriverInstance installed_driver_create(const InstalledDriver& entry) {
    DriverInstance instance;
    // RTLD_NOW makes a library with unresolved functions fail here rather than at a later call;
    // RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
    void* module = dlopen(entry.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return instance;
    auto factory = reinterpret_cast<AsioDriverFactory>(dlsym(module, asio_driver_factory_symbol));
    AsioDriver* driver = factory != nullptr ? factory(entry_path(entry.key).c_str()) : nullptr;
    if (driver == nullptr) {
        dlclose(module);
        return instance;
    }
    // The object's code lies in the module, so the two travel together and the module stays loaded
    // while the object is in use.
    instance.object = driver;
    instance.module = module;
    return instance;
}

void installed_driver_unload(DriverInstance& instance) {
    // The caller must have finished with the object by now, as this only forgets it. Clearing both
    // fields makes a second call harmless.
    if (instance.module != nullptr) dlclose(instance.module);
    instance.module = nullptr;
    instance.object = nullptr;
}

void com_initialise() {}
void com_uninitialise() {}

bool installed_driver_register(const std::string& key, const std::string& description,
                               const std::string& /*clsid*/, const std::string& library,
                               const std::string& settings) {
    if (!key_is_valid(key) || library.empty()) return false;
    if (!is_single_line(description) || !is_single_line(library) || !is_single_line(settings))
        return false;
    std::error_code error;
    std::filesystem::create_directories(installed_driver_folder(), error);
    // A relative path is resolved against the current directory now, because a later reader may
    // run in another. "/opt/x/../y.so" is stored as "/opt/y.so".
    std::string absolute_library =
        std::filesystem::absolute(library, error).lexically_normal().string();
    if (error) return false;

    // Written aside and renamed into place, so a reader never sees half an entry.
    std::string final_path = entry_path(key);
    // In the same folder as the final file, so the rename stays within one file system and
    // replaces an older entry of that key in one step.
    std::string temporary_path = installed_driver_folder() + "/." + key + ".tmp";
    {
        std::ofstream file(temporary_path, std::ios::trunc);
        file << "description=" << description << "\n"
             << "library=" << absolute_library << "\n"
             << "settings=" << settings << "\n";
        // Closing flushes the buffer, so a write error such as a full disk shows in the check that
        // follows.
        file.close();
        if (!file) {
            std::remove(temporary_path.c_str());
            return false;
        }
    }
    if (std::rename(temporary_path.c_str(), final_path.c_str()) != 0) {
        std::remove(temporary_path.c_str());
        return false;
    }
    return true;
}

bool installed_driver_unregister(const std::string& key) {
    if (!key_is_valid(key)) return false;
    return std::remove(entry_path(key).c_str()) == 0;
}
