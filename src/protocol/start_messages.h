// The words for a server that finds its names taken, said by the server that gives way and
// by the client library that started it, alike.
#pragma once

#include <cstdint>
#include <string>

// "another zorvalin-server (process 4711) is serving these names"; without the process
// when it is not known (0).
inline std::string names_taken_text(uint32_t holder) {
    return "another zorvalin-server" +
           (holder != 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
           " is serving these names";
}
