// Where a module lies: the loader's record of the shared library that holds an address, or
// the executable itself, whose record carries no path.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

bool module_folder(const void* address, char* folder, size_t capacity) {
    Dl_info info{};
    link_map* module = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 ||
        module == nullptr) {
        return false;
    }
    if (module->l_name == nullptr || module->l_name[0] == '\0') {
        return executable_folder(folder, capacity);
    }
    // l_name is the path the library was loaded by: it may be relative to the directory of
    // that moment, or a link such as libx.so.0; the real file is what the layout is about.
    char resolved[PATH_MAX];
    if (realpath(module->l_name, resolved) == nullptr) return false;
    char* last_slash = std::strrchr(resolved, '/');
    if (last_slash == nullptr) return false;
    const size_t length = static_cast<size_t>(last_slash - resolved) + 1;
    if (length + 1 > capacity) return false;
    std::memcpy(folder, resolved, length);
    folder[length] = '\0';
    return true;
}

bool program_file_exists(const char* path) {
    struct stat status{};
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, X_OK) == 0;
}
