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

// Milliseconds on the platform clock, for lower bounds on waits.
int64_t elapsed_ms_since(int64_t start_ticks);
int64_t clock_ticks();
