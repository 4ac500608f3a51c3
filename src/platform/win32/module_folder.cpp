// Where a module lies: the DLL or executable that holds an address, by its file name.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

// The module's full path, however long.
static bool module_path(HMODULE module, std::wstring& path) {
    path.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return false;
        if (length < path.size()) {
            path.resize(length);
            return true;
        }
        if (path.size() >= 32768) return false;  // the longest path Windows knows
        path.resize(path.size() * 2);
    }
}

// The ANSI form, or false when some character has none: a path with a stand-in character
// would name another file.
static bool to_ansi(const std::wstring& wide, std::string& text) {
    const UINT code_page = GetACP();
    const bool utf8 = code_page == CP_UTF8;  // takes neither the flag nor the check below
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL replaced = FALSE;
    const int size = static_cast<int>(wide.size());
    const int bytes = WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr,
                                          utf8 ? nullptr : &replaced);
    if (bytes <= 0 || replaced) return false;
    text.assign(static_cast<size_t>(bytes), '\0');
    return WideCharToMultiByte(code_page, flags, wide.data(), size, text.data(), bytes, nullptr,
                               utf8 ? nullptr : &replaced) == bytes &&
           !replaced;
}

bool module_folder(const void* address, char* folder, size_t capacity) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
        return false;
    }
    std::wstring wide;
    if (!module_path(module, wide)) return false;
    const size_t separator = wide.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return false;
    wide.resize(separator + 1);
    std::string text;
    if (!to_ansi(wide, text) || text.size() + 1 > capacity) return false;
    std::memcpy(folder, text.c_str(), text.size() + 1);
    return true;
}

bool program_file_exists(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
