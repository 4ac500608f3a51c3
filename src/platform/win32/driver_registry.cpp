// The Windows driver list: the subkeys of HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, each naming the
// class id of an in-process COM server, and the creation of driver objects through COM.
// $ZORVALIN_DRIVER_KEY names another key under HKEY_LOCAL_MACHINE to list instead, as
// $ZORVALIN_DRIVER_DIR names another folder on Linux: tests keep lists of their own there.
#include "platform/driver_registry.h"

#include <objbase.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>

namespace {

// The list key unless ZORVALIN_DRIVER_KEY chooses another; list_key decides anew on each call.
const char* const system_list_key = "SOFTWARE\\ASIO";
const char* const class_key_for_writing = "SOFTWARE\\Classes\\CLSID\\";  // under HKLM
const char* const class_key_for_reading = "CLSID\\";                     // under HKCR

// Set by com_initialise and cleared by com_uninitialise, so that CoUninitialize runs just for a
// CoInitialize that succeeded. COM counts initialisation per thread, so both calls belong on the
// same thread.
bool com_was_initialised = false;

// A variable that is set but empty counts as not chosen, so the system list stays in use.
bool list_key_chosen() {
    const char* chosen = std::getenv("ZORVALIN_DRIVER_KEY");
    return chosen != nullptr && chosen[0] != '\0';
}

std::string list_key() {
    return list_key_chosen() ? std::getenv("ZORVALIN_DRIVER_KEY") : system_list_key;
}

// A string value (REG_SZ, or REG_EXPAND_SZ expanded); empty when missing.
std::string read_string(HKEY root, const std::string& subkey, const char* value) {
    // The value is asked for twice: the first call yields the size in bytes for the buffer, the
    // second the text. A null value name reads the key's default value.
    DWORD size = 0;
    const DWORD flags = RRF_RT_REG_SZ;  // REG_EXPAND_SZ values come expanded
    if (RegGetValueA(root, subkey.c_str(), value, flags, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return {};
    std::string text(size, '\0');
    if (RegGetValueA(root, subkey.c_str(), value, flags, nullptr, text.data(), &size) !=
        ERROR_SUCCESS)
        return {};
    // The size counts the terminating zero: "abc" needs at least 4 bytes and is cut to 3 here, so
    // that comparisons and appended paths meet no zero inside the text.
    text.resize(lstrlenA(text.c_str()));
    return text;
}

bool write_string(HKEY key, const char* value, const std::string& text) {
    // REG_SZ data includes its terminating zero, hence the extra byte: "abc" is stored as 4. A
    // null value name sets the key's default value.
    return RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool key_exists(HKEY root, const std::string& subkey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool file_exists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return !path.empty() && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A list key that cannot be opened gives an empty list, the same as a key without subkeys.
std::vector<std::string> asio_subkeys() {
    std::vector<std::string> keys;
    HKEY asio = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, list_key().c_str(), 0, KEY_READ, &asio) !=
        ERROR_SUCCESS)
        return keys;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // Set again on each round, because the call overwrites it with the length of the name
        // found. Key names have at most 255 characters, so 256 leaves room for the zero.
        DWORD length = sizeof name;
        LONG result = RegEnumKeyExA(asio, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result == ERROR_SUCCESS) keys.emplace_back(name, length);
    }
    RegCloseKey(asio);
    return keys;
}

std::string entry_key(const std::string& key) {
    return list_key() + "\\" + key;
}

std::wstring widen(const std::string& text) {
    // The length -1 makes the count include the terminating zero: "abc" gives 4 and is resized to
    // 3 below, and empty text gives 1 and so an empty result.
    int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

bool parse_guid(const std::string& text, GUID& guid) {
    std::wstring wide = widen(text);
    return !wide.empty() && SUCCEEDED(IIDFromString(wide.c_str(), &guid));
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; a fresh class id when text is empty.
std::string canonical_clsid(const std::string& text) {
    GUID guid{};
    // Going through a GUID and back gives equal class ids one spelling, with upper-case hex
    // digits. Malformed text gives an empty string, which installed_driver_register takes as a
    // refusal.
    if (text.empty() ? FAILED(CoCreateGuid(&guid)) : !parse_guid(text, guid)) return {};
    wchar_t wide[64];
    if (StringFromGUID2(guid, wide, 64) == 0) return {};
    std::string narrow;
    // The text holds just braces, hyphens and hex digits, so the narrowing loses nothing.
    for (const wchar_t* c = wide; *c != 0; ++c) narrow.push_back(static_cast<char>(*c));
    return narrow;
}

bool clsid_used_by_another_entry(const std::string& clsid, const std::string& key) {
    for (const std::string& other : asio_subkeys()) {
        // Registry key names ignore case, and so do the hex digits of a class id, hence lstrcmpiA
        // for both comparisons.
        if (lstrcmpiA(other.c_str(), key.c_str()) == 0) continue;
        if (lstrcmpiA(read_string(HKEY_LOCAL_MACHINE, entry_key(other), "CLSID").c_str(),
                      clsid.c_str()) == 0)
            return true;
    }
    return false;
}

bool write_key(HKEY root, const std::string& subkey, const char* value1, const std::string& text1,
               const char* value2, const std::string& text2) {
    HKEY key = nullptr;
    // Opens the key when it exists, and otherwise creates it with any missing parents.
    if (RegCreateKeyExA(root, subkey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool written = write_string(key, value1, text1) && write_string(key, value2, text2);
    RegCloseKey(key);
    return written;
}

}  // namespace

std::string installed_drivers_place() {
    return "the registry key HKEY_LOCAL_MACHINE\\" + list_key() +
           (list_key_chosen() ? " (ZORVALIN_DRIVER_KEY)" : "");
}

std::string installed_driver_folder() {
    return {};  // Windows keeps its list in the registry
}

// Joins each list entry with its COM class. An entry without a class id, or whose library is not
// an existing file, is left out.
std::vector<InstalledDriver> installed_drivers_list() {
    std::vector<InstalledDriver> drivers;
    for (const std::string& key : asio_subkeys()) {
        InstalledDriver entry;
        entry.key = key;
        entry.clsid = read_string(HKEY_LOCAL_MACHINE, entry_key(key), "CLSID");
        entry.description = read_string(HKEY_LOCAL_MACHINE, entry_key(key), "Description");
        if (entry.clsid.empty()) continue;
        std::string class_key = class_key_for_reading + entry.clsid;
        // HKEY_CLASSES_ROOT merges the machine's classes with the current user's, so a class
        // registered for one user is found as well. The library path is the default value of
        // InprocServer32.
        entry.library = read_string(HKEY_CLASSES_ROOT, class_key + "\\InprocServer32", nullptr);
        if (!file_exists(entry.library)) continue;
        entry.settings = read_string(HKEY_CLASSES_ROOT, class_key, "Settings");
        drivers.push_back(entry);
    }
    return drivers;
}

// COM must be initialised on the calling thread, so com_initialise comes first. When the class id
// is malformed or the creation fails, the object is left unset.
DriverInstance installed_driver_create(const InstalledDriver& entry) {
    DriverInstance instance;
    GUID clsid{};
    if (!parse_guid(entry.clsid, clsid)) return instance;
    void* object = nullptr;
    // ASIO drivers answer their own class id as the interface id.
    if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &object)))
        instance.object = object;
    return instance;
}

void installed_driver_unload(DriverInstance& instance) {
    // COM owns the DLL and unloads it once the driver says it may.
    instance.object = nullptr;
    instance.module = nullptr;
}

void com_initialise() {
    // S_FALSE (already initialised on this thread) must be balanced as well.
    com_was_initialised = SUCCEEDED(CoInitialize(nullptr));
}

void com_uninitialise() {
    if (com_was_initialised) CoUninitialize();
    com_was_initialised = false;
}

bool installed_driver_register(const std::string& key, const std::string& description,
                               const std::string& clsid, const std::string& library,
                               const std::string& settings) {
    // A backslash in the key would create a nested key, which asio_subkeys would not list, since
    // it enumerates a single level.
    if (key.empty() || key.find('\\') != std::string::npos || library.empty()) return false;
    std::string class_id = canonical_clsid(clsid);
    std::error_code error;
    // Hosts run in folders of their own, so a relative path would not lead them to the library.
    // With C:\x as the current folder, "a\..\d.dll" is stored as C:\x\d.dll.
    std::string absolute_library =
        std::filesystem::absolute(library, error).lexically_normal().string();
    if (class_id.empty() || error) return false;

    // Comes after the checks, so refused input leaves an existing entry alone. The result is
    // ignored because false is also the answer when there was no such entry.
    installed_driver_unregister(key);
    std::string class_key = class_key_for_writing + class_id;
    return write_key(HKEY_LOCAL_MACHINE, entry_key(key), "CLSID", class_id, "Description",
                     description) &&
           write_key(HKEY_LOCAL_MACHINE, class_key, nullptr, description, "Settings", settings) &&
           write_key(HKEY_LOCAL_MACHINE, class_key + "\\InprocServer32", nullptr,
                     absolute_library, "ThreadingModel", "Apartment");
}

bool installed_driver_unregister(const std::string& key) {
    // An empty key would make entry_key name the list itself instead of one entry.
    if (key.empty() || !key_exists(HKEY_LOCAL_MACHINE, entry_key(key))) return false;
    // Read before the deletion, which takes this value with it.
    std::string clsid = read_string(HKEY_LOCAL_MACHINE, entry_key(key), "CLSID");
    if (RegDeleteTreeA(HKEY_LOCAL_MACHINE, entry_key(key).c_str()) != ERROR_SUCCESS) return false;
    // Entries may share a class, so it goes with the last entry that names it. The test for an
    // empty class id matters: the path would otherwise name the CLSID key that holds all classes.
    if (!clsid.empty() && !clsid_used_by_another_entry(clsid, key))
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, (class_key_for_writing + clsid).c_str());
    return true;
}
