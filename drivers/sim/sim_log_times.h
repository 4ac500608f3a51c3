// Reading a sim call log written with log_times=1 ("<milliseconds> <call> ..." per line), for
// the tests and benchmarks that time a restart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <string>

// Milliseconds from the crash (the last line of the first driver object) to the first
// buffer switch of the second driver object; -1 when the log shows no such switch.
inline int64_t sim_log_crash_to_restart_ms(std::istream& log) {
    int64_t last_before = -1;
    int32_t drivers = 0;
    for (std::string line; std::getline(log, line);) {
        long long at = 0;
        char what[64] = {};
        if (std::sscanf(line.c_str(), "%lld %63s", &at, what) != 2) continue;
        const std::string call = what;
        if (call == "created") ++drivers;
        if (drivers == 1) last_before = at;
        if (drivers == 2 && call == "bufferSwitch") return at - last_before;
    }
    return -1;
}
