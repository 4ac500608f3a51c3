// The system's list of installed ASIO drivers and the loading of one driver object.
// Windows: the subkeys of HKEY_LOCAL_MACHINE\SOFTWARE\ASIO with their in-process COM servers
// (or of the key $ZORVALIN_DRIVER_KEY names under HKEY_LOCAL_MACHINE).
// Linux: a folder of small entry files, each naming a description and a shared library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct InstalledDriver {
    std::string key;          // registry subkey, or entry file name
    std::string description;  // may be empty
    std::string clsid;        // Windows: "{...}" class id; Linux: empty
    std::string library;      // the DLL or shared library that implements the driver
    std::string settings;     // the driver-defined settings string stored with the entry
};

// Entries in the system's order; those whose library file is missing are left out.
std::vector<InstalledDriver> installed_drivers_list();

// A created driver object: an IUnknown-shaped ASIO driver with one reference held, and the
// module that must stay loaded while it lives.
struct DriverInstance {
    void* object = nullptr;
    void* module = nullptr;
};
DriverInstance installed_driver_create(const InstalledDriver& entry);
// Unloads the module of a driver whose object has been released (no-op where COM does it).
void installed_driver_unload(DriverInstance& instance);

// COM on Windows (apartment-threaded); nothing elsewhere.
void com_initialise();
void com_uninitialise();

// Registration, for the tools and the tests. settings is a driver-defined string that the
// driver can read back (the sim driver's configuration). clsid is ignored on Linux; on
// Windows an empty clsid gets a fresh one. The library path is stored absolute. Registering
// an existing key replaces it. Windows keeps the settings in the "Settings" value of
// HKEY_CLASSES_ROOT\CLSID\{clsid} and the description also as that key's default value.
bool installed_driver_register(const std::string& key, const std::string& description,
                               const std::string& clsid, const std::string& library,
                               const std::string& settings);
// Removes the entry (on Windows also its class keys, unless another entry shares the clsid).
// False when there was no such entry.
bool installed_driver_unregister(const std::string& key);

// Where the Linux entry files live: $ZORVALIN_DRIVER_DIR, else /etc/zorvalin/drivers.
std::string installed_driver_folder();
// Where the list is kept, in words for a message: "the registry key
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO" (with " (ZORVALIN_DRIVER_KEY)" when that chose another),
// or "the folder /etc/zorvalin/drivers (...)".
std::string installed_drivers_place();
