/*
 * Reads a driver entry line by line, keeping the text after two known prefixes; when a prefix
 * repeats, the last line wins.
 */
#include "driver_entry.h"

#include <fstream>

DriverEntry read_driver_entry(const char* path) {
    DriverEntry entry;
    std::ifstream file(path != nullptr ? path : "");
    if (!file) return entry;
    entry.readable = true;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // 12 is the length of "description=", as 9 is of "settings=".
        if (line.rfind("description=", 0) == 0) entry.description = line.substr(12);
        else if (line.rfind("settings=", 0) == 0) entry.settings = line.substr(9);
    }
    return entry;
}
