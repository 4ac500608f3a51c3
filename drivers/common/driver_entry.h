// The entry file a driver registration leaves on Linux, as the driver's factory reads it:
// lines "description=..." and "settings=..." (other lines are the host's).
#pragma once

#include <string>

struct DriverEntry {
    bool readable = false;
    std::string description;
    std::string settings;
};

// What the file at path says; readable is false when it cannot be opened (or path is null).
DriverEntry read_driver_entry(const char* path);
