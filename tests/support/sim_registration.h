// Sim drivers registered for a test, in a driver list of its own: a folder of entries on
// Linux (ZORVALIN_DRIVER_DIR), a registry key of the Wine prefix on Windows
// (ZORVALIN_DRIVER_KEY). A test process that finds neither set (run by hand rather than by
// CTest) registers into a folder under its test folder, or a key named after the program,
// never into the machine's list.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct SimRegistration {
    std::string key;
    std::string description;
    std::string settings;
    bool library_present = true;  // false: the entry names a library that is not there
};

// Sets ZORVALIN_DRIVER_DIR to test_file("drivers") (Windows: ZORVALIN_DRIVER_KEY to a key
// named after the program) when it is not set; every registration below does it first.
// For a test that registers a driver of its own.
void use_own_driver_folder();

// The class id of the driver at this position of a test program's lists, in a range of
// that program's own.
std::string sim_class_id(size_t position);

// Registers one sim driver (replacing an entry of the same key), under class_id; an empty
// class id gets a fresh one on Windows. Reports a failed registration as a test failure.
bool register_sim(const SimRegistration& sim, const std::string& class_id);

// Replaces every registered driver by these, listed in this order (class ids by position).
bool register_only(const std::vector<SimRegistration>& drivers);
