// The claim on a name: a named mutex owned by the holder's main thread for as long as it
// lives (a holder that dies leaves it abandoned, and the next taker simply gets it), and a
// small named mapping "<name> Holder" with the holder's process id, which only the holder
// keeps open, so it vanishes with the holder.
#include <windows.h>

#include <new>
#include <string>

#include "platform/platform.h"

struct NameClaim {
    HANDLE mutex;
    HANDLE holder_mapping;
};

constexpr DWORD holder_mapping_size = 4096;

static std::string holder_mapping_name(const char* name) { return std::string(name) + " Holder"; }

static HANDLE publish_holder(const char* name) {
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       holder_mapping_size, holder_mapping_name(name).c_str());
    if (mapping == nullptr) return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(uint32_t));
    if (view == nullptr) {
        CloseHandle(mapping);
        return nullptr;
    }
    *static_cast<volatile uint32_t*>(view) = GetCurrentProcessId();
    UnmapViewOfFile(view);
    return mapping;
}

ClaimResult name_claim_take(const char* name, NameClaim** claim, uint32_t* holder) {
    *claim = nullptr;
    *holder = 0;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr) return ClaimResult::failed;
    const DWORD owned = WaitForSingleObject(mutex, 0);
    if (owned == WAIT_TIMEOUT) {
        *holder = name_claim_holder(name);
        CloseHandle(mutex);
        return ClaimResult::held_by_another;
    }
    if (owned != WAIT_OBJECT_0 && owned != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return ClaimResult::failed;
    }
    HANDLE mapping = publish_holder(name);
    NameClaim* taken = mapping != nullptr ? new (std::nothrow) NameClaim{mutex, mapping} : nullptr;
    if (taken == nullptr) {
        if (mapping != nullptr) CloseHandle(mapping);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return ClaimResult::failed;
    }
    *claim = taken;
    return ClaimResult::taken;
}

uint32_t name_claim_holder(const char* name) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, holder_mapping_name(name).c_str());
    if (mapping == nullptr) return 0;
    uint32_t holder = 0;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(uint32_t));
    if (view != nullptr) {
        holder = *static_cast<volatile uint32_t*>(view);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return holder;
}

// Called on the thread that took the claim: a mutex is owned by a thread.
void name_claim_release(NameClaim* claim) {
    if (claim == nullptr) return;
    CloseHandle(claim->holder_mapping);
    ReleaseMutex(claim->mutex);
    CloseHandle(claim->mutex);
    delete claim;
}
