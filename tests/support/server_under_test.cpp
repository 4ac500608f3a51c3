/*
 * Runs a server process and watches it from a second thread, so that a crash or a hang ends the
 * test run with a report. Start the server first, then the watchdog, which copies the process
 * handle. The test names each step as it begins, which restarts the clock. Stopping the server
 * before the watchdog keeps the quit itself under watch. The watchdog must be stopped before the
 * program exits, as its thread has to be joined.
 */
#include "server_under_test.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "client_internal.h"
#include "own_instance.h"
#include "program_path.h"
#include "protocol/command_codes.h"
#include "protocol/object_names.h"

bool start_server_under_test(ServerUnderTest& server) {
    // The event exists before the process does, so the ready signal cannot be missed.
    PlatformEvent* ready = event_create_or_open(object_names_for(test_instance()).client_ready.c_str());
    server.client = zorvalin_connect(nullptr);
    if (ready == nullptr || server.client == nullptr) return false;
    const char* no_arguments[] = {nullptr};
    server.process = process_start(program_path(ZORVALIN_SERVER_NAME).c_str(), no_arguments);
    // Up to 600 waits of 100 ms. A server that ends early stops the loop at once. After a false
    // return the client and the process may still be set, and stop_server_under_test accepts
    // either one missing.
    bool started = false;
    // A first start under Wine in a new prefix is slow.
    for (int32_t waited = 0; server.process != nullptr && waited < 60000; waited += 100) {
        if (event_wait(ready, 100) == WaitResult::first) {
            started = true;
            break;
        }
        int32_t exit_code = 0;
        if (process_wait(server.process, 0, &exit_code)) break;
    }
    event_close(ready);
    return started;
}

// ---------------------------------------------------------------------------------------

namespace {

struct Watchdog {
    // Guards the process and the step fields once the thread runs. watchdog_start writes them
    // without it because the thread does not exist yet.
    std::mutex lock;
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping_server{false};
    PlatformProcess* process = nullptr;
    int32_t limit_ms = 0;
    int32_t step_limit_ms = 0;
    std::string context;
    std::string step;
    std::chrono::steady_clock::time_point step_started;
};

Watchdog watchdog;

// Called on the watching thread. std::exit would destroy the global watchdog while its thread is
// still joinable, which terminates the program, so _Exit is used; it need not flush streams, hence
// the explicit flushes.
[[noreturn]] void fail_run(const std::string& what) {
    std::fprintf(stderr, "\nRELIABILITY FAILURE: %s\n  step: %s\n  %s\n", what.c_str(),
                 watchdog.step.c_str(), watchdog.context.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(1);
}

// Where every thread of a process is, printed (when gdb is at hand, on Linux) before a
// server that stopped answering is killed: for the server and for this test.
void print_stacks(uint32_t pid, const char* whose) {
#ifndef _WIN32
    // Input comes from /dev/null so that gdb cannot wait for a terminal, and its output joins
    // stderr. Without gdb the first command fails and the note below is printed.
    const std::string command = "command -v gdb >/dev/null && gdb -q -batch -p " +
                                std::to_string(pid) +
                                " -ex 'thread apply all bt' </dev/null >&2 2>&1";
    std::fprintf(stderr, "\nThe threads of %s:\n", whose);
    std::fflush(stderr);
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "(gdb is missing or failed)\n");
#else
    (void)pid;
    (void)whose;
#endif
}

// Looks every 50 ms and holds the lock through the whole check, so the process handle cannot be
// closed in the middle of it.
void watch() {
    while (watchdog.running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> hold(watchdog.lock);
        int32_t exit_code = 0;
        if (watchdog.process == nullptr) continue;
        // An exit counts as a failure unless a stop was announced.
        if (!watchdog.stopping_server && process_wait(watchdog.process, 0, &exit_code)) {
            fail_run("the server ended on its own with exit code " + std::to_string(exit_code));
        }
        const auto taken = std::chrono::steady_clock::now() - watchdog.step_started;
        if (taken > std::chrono::milliseconds(watchdog.step_limit_ms)) {
            // The stacks are taken before the kill, while the threads still stand where they hang.
            print_stacks(process_id(watchdog.process), "the server");
            print_stacks(current_process_id(), "this test");
            process_kill(watchdog.process);
            fail_run("no answer within " + std::to_string(watchdog.step_limit_ms) +
                     " ms; the server was killed");
        }
    }
}

}  // namespace

// server.process must be set by now: with a null process the thread watches nothing.
void watchdog_start(ServerUnderTest& server, int32_t limit_ms, const std::string& context) {
    watchdog.process = server.process;
    watchdog.limit_ms = limit_ms;
    watchdog.step_limit_ms = limit_ms;
    watchdog.context = context;
    watchdog.step = "(start)";
    watchdog.step_started = std::chrono::steady_clock::now();
    watchdog.stopping_server = false;
    watchdog.running = true;
    watchdog.thread = std::thread(watch);
}

namespace {

// The caller holds watchdog.lock.
void begin_watched_step(const std::string& step, int32_t limit_ms) {
    watchdog.step = step;
    watchdog.step_limit_ms = limit_ms;
    watchdog.step_started = std::chrono::steady_clock::now();
}

}  // namespace

void watchdog_step(const std::string& step, int32_t extra_ms) {
    std::lock_guard<std::mutex> hold(watchdog.lock);
    // The extra time holds for this step alone: a limit of 5000 with 2000 extra gives 7000 ms, and
    // the next step starts again from 5000.
    begin_watched_step(step, watchdog.limit_ms + extra_ms);
}

void watchdog_own_work(const std::string& what) {
    std::lock_guard<std::mutex> hold(watchdog.lock);
    // INT32_MAX ms is over 24 days, so the step has in effect no time limit, but a server that
    // ends during it is still reported.
    begin_watched_step(what + " (the test's own work)", INT32_MAX);
}

// Does nothing on a second call. The lock must not be held here: the thread needs it to finish its
// round, and the join would never return.
void watchdog_stop() {
    if (!watchdog.running) return;
    watchdog.running = false;
    watchdog.thread.join();
}

// Returns the server's exit code, or -1 when there was no process or it had to be killed.
int32_t stop_server_under_test(ServerUnderTest& server, int32_t timeout_ms) {
    int32_t exit_code = -1;
    if (server.process != nullptr) {
        {
            std::lock_guard<std::mutex> hold(watchdog.lock);
            // Set before the quit is sent, or the watching thread would take the exit for a crash.
            // The lock is released before the exchange so that the time limit still works during
            // it.
            watchdog.stopping_server = true;
            begin_watched_step("quit (command 2)", watchdog.limit_ms);
        }
        if (server.client != nullptr) client_control_exchange(server.client, control_quit);
        // While the watchdog runs, timeout_ms matters only if it is shorter than limit_ms;
        // otherwise the watchdog ends the run first.
        if (!process_wait(server.process, timeout_ms, &exit_code)) {
            process_kill(server.process);
            process_wait(server.process, 5000, &exit_code);
            exit_code = -1;
        }
        {
            std::lock_guard<std::mutex> hold(watchdog.lock);
            // Cleared under the lock before the handle is closed, so the watching thread never
            // queries a closed process.
            watchdog.process = nullptr;
        }
        process_close(server.process);
        server.process = nullptr;
    }
    if (server.client != nullptr) zorvalin_abandon(server.client);
    server.client = nullptr;
    return exit_code;
}
