// The programs of a test: the servers, drivers and helpers built beside the test executable.
#pragma once

#include <string>

// A program (or driver library) in the test executable's folder; the bare name when that
// folder cannot be found.
std::string program_path(const std::string& file_name);

// The test program's own name without folder or extension ("test_playback"), as the test
// main found it.
const std::string& test_program_name();
void test_program_name_set(const char* argv0);
