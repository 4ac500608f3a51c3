// The sim driver's call log ("log=" in its settings), a call a line.
#pragma once

#include <string>
#include <vector>

// The device was stopped and handed back: stop, then disposeBuffers, then the last
// "Release 0". Fails the test (fatally when the driver was never released).
void expect_device_handed_back(const std::vector<std::string>& log_lines);
