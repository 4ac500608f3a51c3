// The ASIO host library: the driver list read once from the system, one current driver at a
// time, and the calls into it. Calls with no current driver answer ASE_NotPresent.
#include "asio/host.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/driver_registry.h"

namespace {

// An entry comes from one of two sources: the installed list, with installed filled and built_in
// null, or asio_driver_list_add_object, with built_in set. loadDriver tests built_in to choose
// between them. The entry holds no reference on built_in.
struct HostDriverEntry {
    InstalledDriver installed;
    std::string name;               // the description, else the key
    AsioDriver* built_in = nullptr;  // an object listed by asio_driver_list_add_object
};

// instance and current can differ: after a failed init, current is null while instance still holds
// the object. Calls into the driver go by current, release goes by instance.
struct HostState {
    bool list_built = false;
    bool com_initialised = false;
    std::vector<HostDriverEntry> entries;
    DriverInstance instance;         // the loaded driver object and its module
    AsioDriver* current = nullptr;   // the loaded driver while it is usable
};

HostState host;

constexpr int32_t compared_name_length = 64;  // the length the server reads names with

// name truncated to fit length bytes with its terminator.
void copy_driver_name(const std::string& name, char* destination, int32_t length) {
    size_t capacity = size_t(length);
    // Strictly less, because the terminator needs a byte: 31 characters fit a length of 32, 32 do
    // not.
    if (name.size() < capacity) {
        std::memcpy(destination, name.c_str(), name.size() + 1);
        return;
    }
    // With length 32, 28 characters are kept, and "..." and the terminator fill the rest. At 4 or
    // below nothing of the name is kept, which also avoids a wrapped subtraction.
    size_t kept = length > 4 ? capacity - 4 : 0;
    std::string shortened = name.substr(0, kept) + "...";
    // Cuts only for lengths below 4: length 3 gives "..", length 1 an empty string.
    shortened.resize(capacity - 1);
    std::memcpy(destination, shortened.c_str(), capacity);
}

// Runs the same shortening as getDriverName, so loadDriver can compare like with like.
std::string shown_name(const std::string& name, int32_t length) {
    std::vector<char> buffer(static_cast<size_t>(length));
    copy_driver_name(name, buffer.data(), length);
    return buffer.data();
}

AsioDriver* current() {
    return host.current;
}

}  // namespace

int32_t asio_driver_list_build() {
    if (host.list_built) return asio_driver_list_count();
    for (const InstalledDriver& installed : installed_drivers_list()) {
        HostDriverEntry entry;
        entry.installed = installed;
        entry.name = installed.description.empty() ? installed.key : installed.description;
        host.entries.push_back(entry);
    }
    // Set even when nothing was found, so an empty result is not read again until
    // asio_driver_list_free.
    host.list_built = true;
    if (!host.entries.empty()) {
        com_initialise();
        host.com_initialised = true;
    }
    return asio_driver_list_count();
}

int32_t asio_driver_list_count() {
    return int32_t(host.entries.size());
}

// The driver goes first, while COM is still initialised. Clearing both flags lets a later build
// start afresh; entries added by asio_driver_list_add_object are dropped too and must be added
// again.
void asio_driver_list_free() {
    removeCurrentDriver();
    host.entries.clear();
    if (host.com_initialised) com_uninitialise();
    host.com_initialised = false;
    host.list_built = false;
}

int32_t getDriverName(int32_t index, char* name, int32_t length) {
    // At least one byte is needed for the terminator, and a negative length would become a huge
    // size_t in copy_driver_name.
    if (index < 0 || index >= asio_driver_list_count() || name == nullptr || length < 1) return 1;
    copy_driver_name(host.entries[size_t(index)].name, name, length);
    return 0;
}

// The old driver is gone even if no entry matches, so a failed load leaves none current. The first
// match wins: of two entries with equal names, or long names alike in their first 60 characters
// when given shortened, the later is not reached.
bool loadDriver(const char* name) {
    removeCurrentDriver();
    if (name == nullptr) return false;
    for (const HostDriverEntry& entry : host.entries) {
        // The caller's name may be the shortened one getDriverName gave.
        if (entry.name != name && shown_name(entry.name, compared_name_length) != name) continue;
        if (entry.built_in != nullptr) {
            asio_use_driver_object(entry.built_in);
            return true;
        }
        host.instance = installed_driver_create(entry.installed);
        host.current = static_cast<AsioDriver*>(host.instance.object);
        return host.current != nullptr;
    }
    return false;
}

// Each load uses up one reference, as removeCurrentDriver releases it later. Loading the same
// object again therefore needs another reference held elsewhere.
void asio_use_driver_object(AsioDriver* driver) {
    removeCurrentDriver();
    host.instance = DriverInstance{driver, nullptr};
    host.current = driver;
}

// name must not be null, and the object must outlive its entry, since only the pointer is stored.
void asio_driver_list_add_object(const char* name, AsioDriver* driver) {
    HostDriverEntry entry;
    entry.name = name;
    entry.built_in = driver;
    host.entries.push_back(entry);
}

void removeCurrentDriver() {
    // Tests instance rather than current, so a driver whose init failed is released as well.
    if (host.instance.object == nullptr) return;
    static_cast<AsioDriver*>(host.instance.object)->Release();
    // Must follow Release, whose code may lie in the module being unloaded.
    installed_driver_unload(host.instance);
    // Emptying the instance turns a second call into a no-op, which keeps it to one Release per
    // load.
    host.instance = DriverInstance{};
    host.current = nullptr;
}

bool asio_driver_loaded() {
    return host.instance.object != nullptr;
}

ASIOError ASIOInit(ASIODriverInfo* info) {
    void* system_handle = info != nullptr ? info->sysRef : nullptr;
    // Cleared before the driver check, so the caller gets empty strings rather than stale ones
    // when no driver is current.
    if (info != nullptr) {
        info->driverVersion = 0;
        std::memset(info->name, 0, sizeof info->name);
        std::memset(info->errorMessage, 0, sizeof info->errorMessage);
    }
    AsioDriver* driver = current();
    if (driver == nullptr) return ASE_NotPresent;
    bool started = driver->init(system_handle) != ASIOFalse;
    // Asked after a failed init too, since that is when the error message matters.
    if (info != nullptr) {
        info->driverVersion = driver->getDriverVersion();
        driver->getDriverName(info->name);
        driver->getErrorMessage(info->errorMessage);
        // A driver may fill all 32 or 124 bytes, so the last one is forced to a terminator.
        info->name[sizeof info->name - 1] = '\0';
        info->errorMessage[sizeof info->errorMessage - 1] = '\0';
    }
    if (started) return ASE_OK;
    // From here other calls, including another ASIOInit, answer ASE_NotPresent until a driver is
    // loaded again.
    host.current = nullptr;  // stays loaded until removeCurrentDriver
    return ASE_NotPresent;
}

ASIOError ASIOCreateBuffers(ASIOBufferInfo* infos, int32_t count, int32_t buffer_frames,
                            ASIOCallbacks* callbacks) {
    AsioDriver* driver = current();
    if (driver != nullptr) return driver->createBuffers(infos, count, buffer_frames, callbacks);
    // Null buffer pointers keep the caller from using stale addresses; a null infos or a count of
    // zero skips the loop.
    for (int32_t i = 0; infos != nullptr && i < count; ++i)
        infos[i].buffers[0] = infos[i].buffers[1] = nullptr;
    return ASE_NotPresent;
}

ASIOError ASIODisposeBuffers() {
    AsioDriver* driver = current();
    return driver != nullptr ? driver->disposeBuffers() : ASE_NotPresent;
}

ASIOError ASIOStart() {
    AsioDriver* driver = current();
    return driver != nullptr ? driver->start() : ASE_NotPresent;
}

ASIOError ASIOStop() {
    AsioDriver* driver = current();
    return driver != nullptr ? driver->stop() : ASE_NotPresent;
}

ASIOError ASIOGetChannels(int32_t* inputs, int32_t* outputs) {
    AsioDriver* driver = current();
    // The driver's results and error code pass through unchanged; the zeroes below are only for
    // the case without a driver.
    if (driver != nullptr) return driver->getChannels(inputs, outputs);
    if (inputs != nullptr) *inputs = 0;
    if (outputs != nullptr) *outputs = 0;
    return ASE_NotPresent;
}

ASIOError ASIOGetLatencies(int32_t* input, int32_t* output) {
    AsioDriver* driver = current();
    if (driver != nullptr) return driver->getLatencies(input, output);
    if (input != nullptr) *input = 0;
    if (output != nullptr) *output = 0;
    return ASE_NotPresent;
}

ASIOError ASIOGetBufferSize(int32_t* min, int32_t* max, int32_t* preferred, int32_t* granularity) {
    AsioDriver* driver = current();
    if (driver != nullptr) return driver->getBufferSize(min, max, preferred, granularity);
    // Each pointer is checked on its own, so a caller may pass null for values it does not want.
    for (int32_t* output : {min, max, preferred, granularity})
        if (output != nullptr) *output = 0;
    return ASE_NotPresent;
}

ASIOError ASIOCanSampleRate(double rate) {
    AsioDriver* driver = current();
    return driver != nullptr ? driver->canSampleRate(rate) : ASE_NotPresent;
}

ASIOError ASIOGetSampleRate(double* rate) {
    AsioDriver* driver = current();
    if (driver != nullptr) return driver->getSampleRate(rate);
    if (rate != nullptr) *rate = 0.0;
    return ASE_NotPresent;
}

ASIOError ASIOSetSampleRate(double rate) {
    AsioDriver* driver = current();
    return driver != nullptr ? driver->setSampleRate(rate) : ASE_NotPresent;
}

ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info) {
    AsioDriver* driver = current();
    if (driver != nullptr) return driver->getChannelInfo(info);
    if (info != nullptr) {
        // channel and isInput are the caller's question; the answer is "no channel".
        info->isActive = ASIOFalse;
        info->channelGroup = -1;
        info->type = ASIOSTInt16MSB;
        std::memset(info->name, 0, sizeof info->name);
        // Five bytes: the four letters and the terminator.
        std::memcpy(info->name, "None", 5);
    }
    return ASE_NotPresent;
}

// Without a driver, argument is left untouched.
ASIOError ASIOFuture(int32_t selector, void* argument) {
    AsioDriver* driver = current();
    return driver != nullptr ? driver->future(selector, argument) : ASE_NotPresent;
}

ASIOError ASIOOutputReady() {
    AsioDriver* driver = current();
    return driver != nullptr ? driver->outputReady() : ASE_NotPresent;
}
