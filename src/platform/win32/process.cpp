// Processes: children for the client and the tests, watching a process that is not our
// child, and this process's own environment and exit.
#include <windows.h>

#include <cctype>
#include <cstring>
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

static std::string variable_name(const char* entry) {
    // Entries such as "=C:=C:\\" start with '=': their name is everything up to the second.
    const char* equals = std::strchr(entry + 1, '=');
    std::string name(entry, equals != nullptr ? static_cast<size_t>(equals - entry) : std::strlen(entry));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// This process's environment block with the additions in place of variables of the same
// name (compared without case, as Windows does), ending in two zero bytes.
static std::string child_environment(const char* const* environment) {
    std::string block;
    char* strings = GetEnvironmentStringsA();
    for (const char* entry = strings; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
        bool replaced = false;
        for (const char* const* added = environment; *added != nullptr && !replaced; ++added) {
            replaced = variable_name(entry) == variable_name(*added);
        }
        if (!replaced) block.append(entry).push_back('\0');
    }
    if (strings != nullptr) FreeEnvironmentStringsA(strings);
    for (const char* const* added = environment; *added != nullptr; ++added) {
        block.append(*added).push_back('\0');
    }
    block.push_back('\0');
    return block;
}

PlatformProcess* process_start(const char* program, const char* const* arguments,
                               const char* const* environment) {
    std::string command_line;
    append_quoted(command_line, program);
    for (const char* const* argument = arguments; argument != nullptr && *argument != nullptr; ++argument) {
        append_quoted(command_line, *argument);
    }
    std::string block;
    if (environment != nullptr) block = child_environment(environment);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information{};
    if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0,
                        environment != nullptr ? block.data() : nullptr, nullptr, &startup,
                        &information)) {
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

uint32_t process_id(PlatformProcess* process) { return process->information.dwProcessId; }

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

void process_exit_now(int32_t exit_code) {
    // TerminateProcess, not ExitProcess: no DLL detach code runs, so a driver that holds a
    // lock in a stuck thread cannot keep the process alive.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
    for (;;) Sleep(INFINITE);
}

static LONG WINAPI end_on_crash(EXCEPTION_POINTERS*) {
    return EXCEPTION_EXECUTE_HANDLER;  // the process ends with the exception code
}

void crash_quietly() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_on_crash);
}

// The Win32 environment block (which CreateProcess hands on), not the C run-time's copy.
const char* environment_value(const char* name) {
    thread_local std::string value;
    DWORD length = GetEnvironmentVariableA(name, nullptr, 0);
    if (length == 0) return nullptr;
    value.assign(length, '\0');
    length = GetEnvironmentVariableA(name, value.data(), length);
    value.resize(length);
    return value.c_str();
}

bool environment_set(const char* name, const char* value) {
    return SetEnvironmentVariableA(name, value) != 0;
}

// A process handle that can be waited on, and a manual-reset event that a cancel sets.
struct ProcessWatch {
    HANDLE process;
    HANDLE cancel;
};

ProcessWatch* process_watch_open(uint32_t process_id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
    if (process == nullptr) return nullptr;
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {  // ended, kept only by its handles
        CloseHandle(process);
        return nullptr;
    }
    HANDLE cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ProcessWatch* watch = cancel != nullptr ? new (std::nothrow) ProcessWatch{process, cancel} : nullptr;
    if (watch == nullptr) {
        if (cancel != nullptr) CloseHandle(cancel);
        CloseHandle(process);
    }
    return watch;
}

bool process_watch_wait(ProcessWatch* watch, int32_t timeout_ms) {
    HANDLE handles[2] = {watch->cancel, watch->process};
    const DWORD milliseconds = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    return WaitForMultipleObjects(2, handles, FALSE, milliseconds) == WAIT_OBJECT_0 + 1;
}

void process_watch_cancel(ProcessWatch* watch) { SetEvent(watch->cancel); }

void process_watch_close(ProcessWatch* watch) {
    if (watch == nullptr) return;
    CloseHandle(watch->process);
    CloseHandle(watch->cancel);
    delete watch;
}

double process_cpu_seconds(PlatformProcess* process) {
    if (process == nullptr) return -1;
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process->information.hProcess, &created, &exited, &kernel, &user)) return -1;
    const auto ticks = [](const FILETIME& t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e7;  // 100 ns units
}
