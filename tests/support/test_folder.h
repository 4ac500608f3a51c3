// Every file a test writes goes into one folder of its test process, under the system's
// temporary folder: "zorvalin-test-<test>-<process id>", made on first use. It is removed
// when the process ends with every test passed, and kept (its path printed) when a test
// failed, so that the recordings and logs of a failure can be looked at.
// Programs (server, drivers, helpers) are still found beside the test executable.
#pragma once

#include <string>

const std::string& test_folder();
std::string test_file(const std::string& name);

// Called by the test main: the folder goes when the program ends with every test passed.
void test_folder_remove_when_passed();
