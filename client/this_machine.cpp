// What a client asks of its own machine rather than of its server: where drivers are
// registered, and its own threads' priority.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/driver_registry.h"
#include "platform/platform.h"
#include "zorvalin/client.h"

int32_t zorvalin_driver_list_location(char* text, int32_t capacity) {
    const std::string place = installed_drivers_place();
    if (text != nullptr && capacity > 0) {
        const size_t kept = std::min(place.size(), static_cast<size_t>(capacity - 1));
        std::memcpy(text, place.data(), kept);
        text[kept] = '\0';
    }
    return static_cast<int32_t>(place.size());
}

void zorvalin_set_current_thread_priority(int32_t level) { current_thread_set_priority(level); }
