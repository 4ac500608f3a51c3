#include "sim_log.h"

#include <cstdarg>

void sim_log_open(SimLog& log, const std::string& path) {
    if (!path.empty()) log.file = std::fopen(path.c_str(), "a");
}

void sim_log_close(SimLog& log) {
    if (log.file != nullptr) std::fclose(log.file);
    log.file = nullptr;
}

void sim_log_line(SimLog& log, const char* format, ...) {
    if (log.file == nullptr) return;
    std::lock_guard<std::mutex> guard(log.lock);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(log.file, format, arguments);
    va_end(arguments);
    std::fputc('\n', log.file);
    std::fflush(log.file);
}
