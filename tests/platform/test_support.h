// Helpers shared by the platform tests: unique object names and the peer process.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/platform.h"

// "zorvalin test <what> <process id> <counter>": unique per run and per call, so that
// parallel runs never share an object.
std::string unique_name(const char* what);

// Starts platform_test_peer (next to the test executable) with the given arguments.
PlatformProcess* start_peer(std::initializer_list<std::string> arguments);

// Ping-pong between this thread and an answerer thread, thousands of times: the answerer
// waits on either stop or ping (stop_first: stop is the first of the two), answers each ping
// with a set of pong and ends at stop; this thread sets ping and waits for pong (with
// stop_in_reply_wait: on either stop, first, or pong). One lost set hangs a side and fails
// its bounded wait. Closes the three events.
void expect_ping_pong(PlatformEvent* stop, PlatformEvent* ping, PlatformEvent* pong,
                      bool stop_first, bool stop_in_reply_wait);

// Milliseconds on the platform clock, for lower bounds on waits.
int64_t elapsed_ms_since(int64_t start_ticks);
int64_t clock_ticks();
