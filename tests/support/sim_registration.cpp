#include "sim_registration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "platform/driver_registry.h"
#include "platform/platform.h"
#include "program_path.h"
#include "test_folder.h"

void use_own_driver_folder() {
#ifdef _WIN32
    // The registry of the Wine prefix: a key of the program's own.
    if (environment_value("ZORVALIN_DRIVER_KEY") != nullptr) return;
    const std::string key = "SOFTWARE\\Zorvalin\\TestDrivers\\" + test_program_name();
    environment_set("ZORVALIN_DRIVER_KEY", key.c_str());
#else
    if (environment_value("ZORVALIN_DRIVER_DIR") != nullptr) return;
    const std::string folder = test_file("drivers");
    std::filesystem::create_directories(folder);
    environment_set("ZORVALIN_DRIVER_DIR", folder.c_str());
#endif
}

std::string sim_class_id(size_t position) {
    // A range of class ids per test program and driver list: an entry another program left
    // behind with a missing library is not listed, and would be listed again if its class
    // id came to name this program's sim (Windows keeps the library with the class id);
    // and tests with lists of their own run side by side, each registering its class ids.
    const char* list = environment_value("ZORVALIN_DRIVER_KEY");
    const std::string owner = test_program_name() + "|" + (list != nullptr ? list : "");
    uint16_t program = 0x9F00;
    for (const char c : owner) program = static_cast<uint16_t>(program * 31 + uint8_t(c));
    char clsid[64];
    std::snprintf(clsid, sizeof clsid, "{5A0E7A10-2B6C-4D1E-%04X-%012zX}", unsigned(program),
                  position + 1);
    return clsid;
}

bool register_sim(const SimRegistration& sim, const std::string& class_id) {
    use_own_driver_folder();
    const std::string library =
        program_path(sim.library_present ? ZORVALIN_SIM_NAME : "missing-driver.dll");
    const bool registered =
        installed_driver_register(sim.key, sim.description, class_id, library, sim.settings);
    EXPECT_TRUE(registered) << "registering " << sim.key;
    return registered;
}

bool register_only(const std::vector<SimRegistration>& drivers) {
    use_own_driver_folder();
    for (const InstalledDriver& d : installed_drivers_list()) installed_driver_unregister(d.key);
    // Entries whose library is gone are not listed, but must go too.
    for (const SimRegistration& d : drivers) installed_driver_unregister(d.key);
    for (size_t i = 0; i < drivers.size(); ++i) {
        if (!register_sim(drivers[i], sim_class_id(i))) return false;
    }
    return true;
}
