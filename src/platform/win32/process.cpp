// Child processes for the client and the tests.
#include <windows.h>

#include <new>
#include <string>

#include "platform/platform.h"

struct PlatformProcess {
    PROCESS_INFORMATION information;
};

// Quotes one argument so that the C run-time of the child splits it back unchanged:
// backslashes are literal except before a quote, where they are doubled.
static void append_quoted(std::string& command_line, const char* argument) {
    std::string text = argument;
    if (!command_line.empty()) command_line += ' ';
    if (!text.empty() && text.find_first_of(" \t\n\v\"") == std::string::npos) {
        command_line += text;
        return;
    }
    command_line += '"';
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            command_line.append(backslashes * 2 + 1, '\\');
        } else {
            command_line.append(backslashes, '\\');
        }
        backslashes = 0;
        command_line += c;
    }
    command_line.append(backslashes * 2, '\\');
    command_line += '"';
}

PlatformProcess* process_start(const char* program, const char* const* arguments) {
    std::string command_line;
    append_quoted(command_line, program);
    for (const char* const* argument = arguments; argument != nullptr && *argument != nullptr; ++argument) {
        append_quoted(command_line, *argument);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information{};
    if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &information)) {
        return nullptr;
    }
    PlatformProcess* process = new (std::nothrow) PlatformProcess{information};
    if (process == nullptr) {
        TerminateProcess(information.hProcess, 1);
        CloseHandle(information.hThread);
        CloseHandle(information.hProcess);
    }
    return process;
}

bool process_wait(PlatformProcess* process, int32_t timeout_ms, int32_t* exit_code) {
    DWORD milliseconds = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    if (WaitForSingleObject(process->information.hProcess, milliseconds) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(process->information.hProcess, &code);
    if (exit_code != nullptr) *exit_code = static_cast<int32_t>(code);
    return true;
}

void process_kill(PlatformProcess* process) { TerminateProcess(process->information.hProcess, 1); }

void process_close(PlatformProcess* process) {
    if (process == nullptr) return;
    CloseHandle(process->information.hThread);
    CloseHandle(process->information.hProcess);
    delete process;
}

bool executable_folder(char* path, size_t capacity) {
    if (capacity < 2) return false;
    DWORD length = GetModuleFileNameA(nullptr, path, static_cast<DWORD>(capacity));
    if (length == 0 || length >= capacity) return false;
    char* separator = nullptr;
    for (char* c = path; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/') separator = c;
    }
    if (separator == nullptr) return false;
    separator[1] = '\0';
    return true;
}

uint32_t current_process_id() { return GetCurrentProcessId(); }

double process_cpu_seconds(PlatformProcess* process) {
    if (process == nullptr) return -1;
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process->information.hProcess, &created, &exited, &kernel, &user)) return -1;
    const auto ticks = [](const FILETIME& t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e7;  // 100 ns units
}
