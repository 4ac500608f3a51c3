// The sim's optional call log: one line per driver call or event, flushed at once, so that
// tests can see what a host did (e.g. that Release came exactly once).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

struct SimLog {
    std::FILE* file = nullptr;
    bool with_times = false;
    std::mutex lock;
};

// Appends to path; no log when path is empty or cannot be opened. with_times puts the wall
// clock in milliseconds before every line ("1765800000123 start"), so that the logs of
// several processes can be put side by side.
void sim_log_open(SimLog& log, const std::string& path, bool with_times);
void sim_log_close(SimLog& log);
void sim_log_line(SimLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
