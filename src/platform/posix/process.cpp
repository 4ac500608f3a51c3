// Child processes for the client and the tests: posix_spawn, and a pidfd to wait on.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"

extern char** environ;

struct PlatformProcess {
    pid_t pid;
    int pidfd;  // -1 where the kernel has no pidfd_open
    bool reaped;
    int32_t exit_code;
};

PlatformProcess* process_start(const char* program, const char* const* arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const char* const* argument = arguments; argument != nullptr && *argument != nullptr; ++argument) {
        argv.push_back(const_cast<char*>(*argument));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return nullptr;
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

double process_cpu_seconds(PlatformProcess* process) {
    if (process == nullptr || process->reaped) return -1;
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
