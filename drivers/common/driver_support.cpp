/*
 * Small helpers for drivers: bounded text copying, a clock, and parsing of settings strings whose
 * keys are left to the caller's function.
 */
#include "driver_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

bool same_guid(const AsioGuid& a, const AsioGuid& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void copy_text(char* destination, size_t capacity, const std::string& text) {
    // One byte is kept for the terminator, so capacity must be at least 1; at 0 the subtraction
    // would wrap round.
    const size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

// The steady clock never jumps when the system time is set, so differences between two readings
// hold.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void split_64(uint64_t value, uint32_t& hi, uint32_t& lo) {
    hi = static_cast<uint32_t>(value >> 32);
    lo = static_cast<uint32_t>(value);
}

bool parse_whole_number(const std::string& text, int32_t low, int32_t high, int32_t& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // errno catches numbers too large for long, and *end catches trailing text such as "256x". On
    // failure value is untouched.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

std::string first_refused_setting(const std::string& text, SettingApplier apply, void* settings) {
    std::string refused;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        const size_t equals = item.find('=');
        const bool taken = equals != std::string::npos &&
                           apply(settings, item.substr(0, equals), item.substr(equals + 1));
        // Later items are still applied after a refusal; only the first refused one is reported.
        if (!taken && refused.empty()) refused = item;
    }
    return refused;
}
