/*
 * Checks from a driver's call log that the device was stopped, had its buffers disposed and was
 * released, in that order, and prints the whole log when it was not.
 */
#include "device_log.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::ostringstream text;
    for (const std::string& line : lines) text << line << "\n";
    return text.str();
}

}  // namespace

void expect_device_handed_back(const std::vector<std::string>& lines) {
    // The size of the log stands for "not found" and later matches overwrite earlier ones, so the
    // last of each call counts. A missing stop or disposeBuffers therefore fails one of the
    // comparisons below.
    size_t stop = lines.size(), dispose = lines.size(), release = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "stop") stop = i;
        if (lines[i] == "disposeBuffers") dispose = i;
        if (lines[i] == "Release 0") release = i;
    }
    ASSERT_LT(release, lines.size()) << "the driver was never released:\n" << joined(lines);
    EXPECT_LT(stop, dispose) << joined(lines);
    EXPECT_LT(dispose, release) << joined(lines);
}
