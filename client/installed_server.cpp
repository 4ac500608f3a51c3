// The server program installed with the library, found from the folder of the module this
// code is linked into (the shared library, or the program or plug-in that holds the static
// one), then in the programs' folder the install of the static library recorded, then
// beside the running program, so that a plug-in needs no setting to start it.
#include <cstdio>
#include <cstring>

#include "installed_programs.h"
#include "platform/platform.h"
#include "zorvalin/client.h"

// The build tells where the install puts the programs: ZORVALIN_SERVER_FILE_NAME,
// ZORVALIN_PROGRAMS_FROM_LIBRARY (the way from the library's folder to the programs', "" or
// ending in a separator) and ZORVALIN_SERVER_BESIDE_RUNNING_PROGRAM (1 where the running
// program's folder is the last place to look).
#if !defined(ZORVALIN_SERVER_FILE_NAME) || !defined(ZORVALIN_PROGRAMS_FROM_LIBRARY) || \
    !defined(ZORVALIN_SERVER_BESIDE_RUNNING_PROGRAM)
#error "the build defines where the server is installed"
#endif

namespace {

constexpr size_t path_bytes = 4096;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// folder (ending in a separator) + relative + the server's file name, each leading "../" of
// relative taking the folder's last component off, so that the path reads as the layout.
bool server_path_in(const char* folder, const char* relative, char* path) {
    size_t length = std::strlen(folder);
    if (length == 0 || length >= path_bytes) return false;
    std::memcpy(path, folder, length + 1);
    while (std::strncmp(relative, "../", 3) == 0) {
        size_t cut = length - 1;  // the separator that ends the folder
        while (cut > 0 && !is_separator(path[cut - 1])) --cut;
        if (cut == 0 || std::strcmp(path + cut, "../") == 0) break;  // the root, or ".." itself
        length = cut;
        path[length] = '\0';
        relative += 3;
    }
    const int written = std::snprintf(path + length, path_bytes - length, "%s%s", relative,
                                      ZORVALIN_SERVER_FILE_NAME);
    return written > 0 && static_cast<size_t>(written) < path_bytes - length;
}

bool installed_server(char* path) {
    char folder[path_bytes];
    const void* here = reinterpret_cast<const void*>(&zorvalin_installed_server_path);
    if (module_folder(here, folder, sizeof folder)) {
        if (server_path_in(folder, ZORVALIN_PROGRAMS_FROM_LIBRARY, path) && program_file_exists(path)) {
            return true;
        }
        if (server_path_in(folder, "", path) && program_file_exists(path)) return true;
    }
    if (server_path_in(zorvalin_installed_programs, "", path) && program_file_exists(path)) {
        return true;
    }
    return ZORVALIN_SERVER_BESIDE_RUNNING_PROGRAM && executable_folder(folder, sizeof folder) &&
           server_path_in(folder, "", path) && program_file_exists(path);
}

}  // namespace

int32_t zorvalin_installed_server_path(char* path, int32_t capacity) {
    char found[path_bytes];
    if (!installed_server(found)) {
        if (path != nullptr && capacity > 0) path[0] = '\0';
        return 0;
    }
    const size_t length = std::strlen(found);
    if (path != nullptr && capacity > 0) {
        const size_t kept = length < static_cast<size_t>(capacity) ? length : static_cast<size_t>(capacity) - 1;
        std::memcpy(path, found, kept);
        path[kept] = '\0';
    }
    return static_cast<int32_t>(length);
}
