/*
 * Sets up what the integration tests run against: the registered sim drivers and the server
 * process. A test replaces the registrations through register_only, then calls start_server. Both
 * take their paths from program_path, so the server and the sim library must lie in the test
 * executable's folder.
 */
#include "server_process.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/driver_registry.h"
#include "platform/platform.h"

std::string program_path(const char* file_name) {
    char folder[1024];
    if (!executable_folder(folder, sizeof folder)) return file_name;
    // No separator is added here, so the folder must already end with one.
    return std::string(folder) + file_name;
}

static std::string class_id_for(size_t index) {
    char clsid[64];
    // The last group is index + 1 in 12 hex digits: index 9 ends in 00000000000A.
    std::snprintf(clsid, sizeof clsid, "{5A0E7A10-2B6C-4D1E-9F00-%012zX}", index + 1);
    return clsid;
}

void register_only(const std::vector<SimRegistration>& drivers) {
    for (const InstalledDriver& d : installed_drivers_list()) installed_driver_unregister(d.key);
    // Entries whose library is gone are not listed, but must go too.
    for (const SimRegistration& d : drivers) installed_driver_unregister(d.key);
    for (size_t i = 0; i < drivers.size(); ++i) {
        const SimRegistration& d = drivers[i];
        const std::string library =
            d.library_present ? program_path(ZORVALIN_SIM_NAME) : program_path("missing-driver.dll");
        ASSERT_TRUE(installed_driver_register(d.key, d.description, class_id_for(i), library,
                                              d.settings));
    }
}

ZorvalinClient* start_server() {
    ZorvalinClient* client = client_start(program_path(ZORVALIN_SERVER_NAME).c_str(), 20000);
    EXPECT_NE(client, nullptr) << "the server gave no ready signal";
    return client;
}
