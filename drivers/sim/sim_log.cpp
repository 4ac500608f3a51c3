/*
 * Appends printf-style lines to an optional log file, which stays null when there is no log and
 * turns the line and close calls into no-ops.
 */
#include "sim_log.h"

#include <chrono>
#include <cstdarg>

void sim_log_open(SimLog& log, const std::string& path, bool with_times) {
    if (!path.empty()) log.file = std::fopen(path.c_str(), "a");
    log.with_times = with_times;
}

void sim_log_close(SimLog& log) {
    if (log.file != nullptr) std::fclose(log.file);
    log.file = nullptr;
}

void sim_log_line(SimLog& log, const char* format, ...) {
    if (log.file == nullptr) return;
    // Held from timestamp to flush, so lines from different threads cannot mix.
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.with_times) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::fprintf(log.file, "%lld ", static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(log.file, format, arguments);
    va_end(arguments);
    std::fputc('\n', log.file);
    // Without this, buffered lines would be lost if the process died.
    std::fflush(log.file);
}
