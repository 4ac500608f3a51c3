// Crashes on purpose, for the tests of a host that must survive its driver: an invalid
// memory access at a chosen point, as a faulty driver makes one.
#pragma once

#include <cstdint>
#include <string>

enum class SimCrashPoint { none, buffer_switch, start, create_buffers };

struct SimCrash {
    SimCrashPoint point = SimCrashPoint::none;
    int64_t switch_number = 0;  // with buffer_switch: the Nth switch of the driver object, from 1
    std::string once_path;      // not empty: crash only when this file does not exist yet
};

// "switch:N", "start" or "create"; false for anything else.
bool sim_crash_parse(const std::string& text, SimCrash& crash);

// Crashes when crash names this point (and, for a switch, this switch number), unless it
// is to happen once and already has (the file exists; it is created just before the crash).
void sim_crash_if_due(const SimCrash& crash, SimCrashPoint point, int64_t switch_number = 0);
