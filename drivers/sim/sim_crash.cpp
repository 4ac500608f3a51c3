/*
 * Reads a crash request from text and carries it out when the driver reaches the point it names. A
 * marker file, when one is set, outlives the process, so a restarted host gets past the point
 * where the first one died.
 */
#include "sim_crash.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Read through a volatile, so that no compiler can see the address is bad and drop or
// replace the access.
volatile uintptr_t invalid_address = 16;

[[noreturn]] void crash_now() {
    *reinterpret_cast<volatile int32_t*>(invalid_address) = 1;
    std::abort();  // not reached
}

// Both asks and records: the first call creates the file and answers false, later ones find it and
// answer true.
bool already_crashed(const std::string& once_path) {
    if (once_path.empty()) return false;
    if (std::FILE* existing = std::fopen(once_path.c_str(), "rb")) {
        std::fclose(existing);
        return true;
    }
    if (std::FILE* mark = std::fopen(once_path.c_str(), "wb")) std::fclose(mark);
    return false;
}

}  // namespace

bool sim_crash_parse(const std::string& text, SimCrash& crash) {
    if (text == "start") {
        crash.point = SimCrashPoint::start;
        return true;
    }
    if (text == "create") {
        crash.point = SimCrashPoint::create_buffers;
        return true;
    }
    const std::string prefix = "switch:";
    // A bare "switch:" is refused here.
    if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size()) return false;
    char* end = nullptr;
    // "switch:12" gives 12, "switch:12x" stops at the x and is refused, and so is "switch:0",
    // since switches count from 1.
    const long long number = std::strtoll(text.c_str() + prefix.size(), &end, 10);
    if (*end != '\0' || number < 1) return false;
    crash.point = SimCrashPoint::buffer_switch;
    crash.switch_number = number;
    return true;
}

void sim_crash_if_due(const SimCrash& crash, SimCrashPoint point, int64_t switch_number) {
    if (crash.point != point) return;
    if (point == SimCrashPoint::buffer_switch && switch_number != crash.switch_number) return;
    // Tested last, because the test itself leaves the marker behind.
    if (already_crashed(crash.once_path)) return;
    crash_now();
}
