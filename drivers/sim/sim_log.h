// The sim's optional call log: one line per driver call or event, flushed at once, so that
// tests can see what a host did (e.g. that Release came exactly once).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

struct SimLog {
    std::FILE* file = nullptr;
    std::mutex lock;
};

// Appends to path; no log when path is empty or cannot be opened.
void sim_log_open(SimLog& log, const std::string& path);
void sim_log_close(SimLog& log);
void sim_log_line(SimLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
