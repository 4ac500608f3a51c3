#include "driver_support.h"

#include <algorithm>
#include <chrono>
#include <cstring>

bool same_guid(const AsioGuid& a, const AsioGuid& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void copy_text(char* destination, size_t capacity, const std::string& text) {
    const size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void split_64(uint64_t value, uint32_t& hi, uint32_t& lo) {
    hi = static_cast<uint32_t>(value >> 32);
    lo = static_cast<uint32_t>(value);
}
