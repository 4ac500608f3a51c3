// The real server for the reliability suites (sim drivers registered for it with
// sim_registration.h): the process started and owned here (so that a hung server can be
// killed), the client connected to it, and a watchdog that fails the run when a command goes unanswered or the server dies.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "program_path.h"
#include "test_folder.h"
#include "zorvalin/client.h"

struct ServerUnderTest {
    PlatformProcess* process = nullptr;
    ZorvalinClient* client = nullptr;
};

// Starts the server and waits for its ready signal; false when it gives none in time.
bool start_server_under_test(ServerUnderTest& server);
// Command 2, then the exit code (-1 when the server did not end in time and was killed).
int32_t stop_server_under_test(ServerUnderTest& server, int32_t timeout_ms);

// The watchdog: between watchdog_start and watchdog_stop it ends the test process with a
// message naming the step in flight (and the context, e.g. the seed) when a step takes
// longer than limit_ms, killing the server first (on Linux, with gdb at hand, after printing
// its threads and this test's), or at once when the server process ends other than through
// stop_server_under_test. A step that has the server play a long stretch
// of audio names the time that takes beyond limit_ms.
void watchdog_start(ServerUnderTest& server, int32_t limit_ms, const std::string& context);
void watchdog_step(const std::string& step, int32_t extra_ms = 0);
// A step of the test's own, with no command in flight (reading and comparing recordings,
// slow under a sanitizer on a busy machine): no time limit until the next step. The
// server's death is still caught.
void watchdog_own_work(const std::string& what);
void watchdog_stop();
