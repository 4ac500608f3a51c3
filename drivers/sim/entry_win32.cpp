// The Windows face of the sim: an in-process COM server. One DLL serves every class id
// registered with it; each registration keeps its description as the class key's default
// value and its settings in the class key's "Settings" value.
#include <objbase.h>
#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "asio/asio.h"
#include "sim_driver.h"
#include "sim_settings.h"

namespace {

HMODULE this_module = nullptr;
std::atomic<int32_t> server_locks{0};
std::atomic<int32_t> live_factories{0};

std::string read_class_string(const std::string& clsid, const char* value) {
    std::string subkey = "CLSID\\" + clsid;
    DWORD size = 0;
    const DWORD flags = RRF_RT_REG_SZ;  // REG_EXPAND_SZ values come expanded
    if (RegGetValueA(HKEY_CLASSES_ROOT, subkey.c_str(), value, flags, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return {};
    std::string text(size, '\0');
    if (RegGetValueA(HKEY_CLASSES_ROOT, subkey.c_str(), value, flags, nullptr, text.data(),
                     &size) != ERROR_SUCCESS)
        return {};
    text.resize(lstrlenA(text.c_str()));
    return text;
}

std::string clsid_text(REFCLSID clsid) {
    wchar_t wide[64];
    if (StringFromGUID2(clsid, wide, 64) == 0) return {};
    std::string narrow;
    for (const wchar_t* c = wide; *c != 0; ++c) narrow.push_back(static_cast<char>(*c));
    return narrow;
}

bool file_identity(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
}

// True when the class id's InprocServer32 names this very DLL (compared as files, so that
// spelling, case and short names do not matter).
bool registered_with_this_module(const std::string& clsid) {
    std::string server = read_class_string(clsid + "\\InprocServer32", nullptr);
    char own_path[MAX_PATH];
    DWORD length = GetModuleFileNameA(this_module, own_path, MAX_PATH);
    if (server.empty() || length == 0 || length >= MAX_PATH) return false;
    BY_HANDLE_FILE_INFORMATION registered{}, own{};
    return file_identity(server.c_str(), registered) && file_identity(own_path, own) &&
           registered.dwVolumeSerialNumber == own.dwVolumeSerialNumber &&
           registered.nFileIndexHigh == own.nFileIndexHigh &&
           registered.nFileIndexLow == own.nFileIndexLow;
}

class SimClassFactory final : public IClassFactory {
public:
    explicit SimClassFactory(REFCLSID clsid) : class_id(clsid) { live_factories += 1; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            AddRef();
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        std::string clsid = clsid_text(class_id);
        SimSettings settings = sim_settings_parse(read_class_string(clsid, "Settings"));
        std::string description = read_class_string(clsid, nullptr);
        AsioGuid id;
        static_assert(sizeof id == sizeof class_id);
        CopyMemory(&id, &class_id, sizeof id);
        SimDriver* driver = new SimDriver(settings, description, &id);
        AsioGuid wanted;
        CopyMemory(&wanted, &iid, sizeof wanted);
        HRESULT result = driver->QueryInterface(wanted, object);
        driver->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        server_locks += lock ? 1 : -1;
        return S_OK;
    }

private:
    ~SimClassFactory() { live_factories -= 1; }

    std::atomic<ULONG> references{1};
    CLSID class_id;
};

// A callback thread may still be on its way out through this DLL's code when the host has
// released the last driver and COM unloads servers (at CoUninitialize, say): once the DLL
// has served a class it stays loaded for the life of the process.
void keep_module_loaded() {
    HMODULE pinned = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&keep_module_loaded), &pinned);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) this_module = module;
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!registered_with_this_module(clsid_text(clsid))) return CLASS_E_CLASSNOTAVAILABLE;
    keep_module_loaded();
    SimClassFactory* factory = new SimClassFactory(clsid);
    HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    bool in_use = sim_driver_live_objects() > 0 || live_factories > 0 || server_locks > 0;
    return in_use ? S_FALSE : S_OK;
}
