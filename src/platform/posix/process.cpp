// Processes: children for the client and the tests (posix_spawn, and a pidfd to wait on),
// watching a process that is not our child, and this process's own environment and exit.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"

extern char** environ;

// Several threads may wait for one process at once (a client's two channels): the reaping
// is made under the record's lock, so the status is collected once and read by all.
struct PlatformProcess {
    pid_t pid;
    int pidfd;  // -1 where the kernel has no pidfd_open
    std::mutex reaping;
    bool reaped;
    int32_t exit_code;
};

static size_t name_length(const char* entry) {
    const char* equals = std::strchr(entry, '=');
    return equals != nullptr ? static_cast<size_t>(equals - entry) : std::strlen(entry);
}

static bool replaced_by(const char* entry, const char* const* environment) {
    for (const char* const* added = environment; *added != nullptr; ++added) {
        const size_t length = name_length(*added);
        if (name_length(entry) == length && std::strncmp(entry, *added, length) == 0) return true;
    }
    return false;
}

// This process's environment with the additions in place of variables of the same name.
static std::vector<char*> child_environment(const char* const* environment) {
    std::vector<char*> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (environment == nullptr || !replaced_by(*entry, environment)) entries.push_back(*entry);
    }
    for (const char* const* added = environment; added != nullptr && *added != nullptr; ++added) {
        entries.push_back(const_cast<char*>(*added));
    }
    entries.push_back(nullptr);
    return entries;
}

PlatformProcess* process_start(const char* program, const char* const* arguments,
                               const char* const* environment) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const char* const* argument = arguments; argument != nullptr && *argument != nullptr; ++argument) {
        argv.push_back(const_cast<char*>(*argument));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp = child_environment(environment);
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), envp.data()) != 0) return nullptr;
    PlatformProcess* process = new (std::nothrow) PlatformProcess{};
    if (process == nullptr) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return nullptr;
    }
    process->pid = pid;
    process->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return process;
}

// Collects the exit status when the process has ended; never blocks.
static bool try_reap(PlatformProcess* process) {
    std::lock_guard<std::mutex> hold(process->reaping);
    if (process->reaped) return true;
    int status = 0;
    pid_t result = waitpid(process->pid, &status, WNOHANG);
    if (result == 0) return false;
    if (result < 0 && errno == EINTR) return false;
    process->reaped = true;
    if (result < 0) {
        process->exit_code = -1;
    } else if (WIFEXITED(status)) {
        process->exit_code = WEXITSTATUS(status);
    } else {
        process->exit_code = 128 + WTERMSIG(status);  // the shells' convention
    }
    return true;
}

static int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool process_wait(PlatformProcess* process, int32_t timeout_ms, int32_t* exit_code) {
    int64_t deadline = monotonic_ms() + timeout_ms;
    while (!try_reap(process)) {
        int64_t remaining = timeout_ms < 0 ? -1 : deadline - monotonic_ms();
        if (timeout_ms >= 0 && remaining <= 0) return false;
        if (process->pidfd >= 0) {
            pollfd readable{process->pidfd, POLLIN, 0};
            poll(&readable, 1, remaining < 0 || remaining > INT_MAX ? -1 : static_cast<int>(remaining));
        } else {
            sleep_ms(1);  // no pidfd: look again shortly
        }
    }
    if (exit_code != nullptr) *exit_code = process->exit_code;
    return true;
}

void process_kill(PlatformProcess* process) {
    if (!process->reaped) kill(process->pid, SIGKILL);
}

uint32_t process_id(PlatformProcess* process) { return static_cast<uint32_t>(process->pid); }

void process_close(PlatformProcess* process) {
    if (process == nullptr) return;
    try_reap(process);  // an ended child is collected; a running one is left to run
    if (process->pidfd >= 0) close(process->pidfd);
    delete process;
}

bool executable_folder(char* path, size_t capacity) {
    if (capacity < 2) return false;
    ssize_t length = readlink("/proc/self/exe", path, capacity - 1);
    if (length <= 0 || static_cast<size_t>(length) >= capacity - 1) return false;
    path[length] = '\0';
    char* last_slash = strrchr(path, '/');
    if (last_slash == nullptr) return false;
    last_slash[1] = '\0';
    return true;
}

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

void process_exit_now(int32_t exit_code) { _exit(exit_code); }

void crash_quietly() {}  // a fatal signal already ends the process, with no one to ask

const char* environment_value(const char* name) { return std::getenv(name); }

bool environment_set(const char* name, const char* value) {
    return (value != nullptr ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

// A pidfd, readable once the process has ended, and an eventfd that a cancel makes readable.
struct ProcessWatch {
    int pidfd;
    int cancel;
};

static bool readable(int descriptor) {
    pollfd probe{descriptor, POLLIN, 0};
    return poll(&probe, 1, 0) == 1 && (probe.revents & POLLIN) != 0;
}

ProcessWatch* process_watch_open(uint32_t process_id) {
    if (process_id == 0 || process_id > static_cast<uint32_t>(INT_MAX)) return nullptr;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(process_id), 0));
    if (pidfd < 0) return nullptr;
    if (readable(pidfd)) {  // a process that has already ended (a zombie) is no client
        close(pidfd);
        return nullptr;
    }
    const int cancel = eventfd(0, EFD_CLOEXEC);
    ProcessWatch* watch = cancel >= 0 ? new (std::nothrow) ProcessWatch{pidfd, cancel} : nullptr;
    if (watch == nullptr) {
        if (cancel >= 0) close(cancel);
        close(pidfd);
    }
    return watch;
}

bool process_watch_wait(ProcessWatch* watch, int32_t timeout_ms) {
    const int64_t deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        const int64_t remaining = timeout_ms < 0 ? -1 : std::max<int64_t>(0, deadline - monotonic_ms());
        pollfd waits[2] = {{watch->cancel, POLLIN, 0}, {watch->pidfd, POLLIN, 0}};
        const int ready = poll(waits, 2, static_cast<int>(std::min<int64_t>(remaining, INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if ((waits[0].revents & POLLIN) != 0) return false;
        if (waits[1].revents != 0) return true;
    }
}

void process_watch_cancel(ProcessWatch* watch) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(watch->cancel, &one, sizeof one);
}

void process_watch_close(ProcessWatch* watch) {
    if (watch == nullptr) return;
    close(watch->pidfd);
    close(watch->cancel);
    delete watch;
}

// The process's CPU clock counts in nanoseconds; /proc's figures only in scheduler ticks,
// too coarse for the fraction of a percent a quiet server spends.
double process_cpu_seconds(PlatformProcess* process) {
    if (process == nullptr || process->reaped) return -1;
    clockid_t clock = 0;
    timespec spent{};
    if (clock_getcpuclockid(process->pid, &clock) == 0 && clock_gettime(clock, &spent) == 0) {
        return static_cast<double>(spent.tv_sec) + 1e-9 * static_cast<double>(spent.tv_nsec);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(process->pid));
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return -1;
    char text[1024];
    const size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[got] = '\0';
    // The command name is in parentheses and may hold spaces: fields count from its end.
    const char* after_name = std::strrchr(text, ')');
    unsigned long long user = 0, system = 0;
    if (after_name == nullptr ||
        std::sscanf(after_name + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                    &user, &system) != 2) {
        return -1;
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
