// The buffer-switch times of the timed sim (timed_sim.cpp): one record per event of the
// driver object, appended by every server process that loads it to the file named by
// ZORVALIN_BENCH_SWITCH_TIMES, read back by the benchmarks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class SwitchEvent : int32_t { created = 0, buffers = 1, start = 2, buffer_switch = 3, stop = 4 };

struct SwitchRecord {
    int64_t monotonic_ns;  // CLOCK_MONOTONIC when the sim called (switch) or the host called
    int64_t realtime_ns;   // CLOCK_REALTIME at the same moment (the sim log's clock)
    int32_t process;       // the server's process id
    SwitchEvent event;
    int32_t half;          // with buffer_switch: the half handed to the host
    int32_t audible;       // with buffer_switch: the host filled it with something not silent;
                           // with buffers: the buffer frames
};

constexpr const char* switch_times_variable = "ZORVALIN_BENCH_SWITCH_TIMES";

inline std::vector<SwitchRecord> read_switch_records(const std::string& path) {
    std::vector<SwitchRecord> records;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        SwitchRecord r;
        while (std::fread(&r, sizeof r, 1, file) == 1) records.push_back(r);
        std::fclose(file);
    }
    return records;
}
