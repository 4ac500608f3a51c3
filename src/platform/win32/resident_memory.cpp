// Resident memory and the multimedia class scheduler on Windows. VirtualLock holds pages in
// the working set, so the working set's bounds grow by what is locked (and shrink again
// after). The scheduler's functions come from avrt.dll, looked up when first needed, so the
// server starts on systems without it.
#include <windows.h>

#include <mutex>
#include <new>

#include "platform/platform.h"

namespace {

// Held across each change of the working set's bounds together with the lock or unlock it belongs
// to. The bounds are read, altered and written back, so two callers at once could otherwise lose
// one of the changes.
std::mutex working_set_lock;

bool grow_working_set(SIZE_T bytes, bool grow) {
    SIZE_T minimum = 0, maximum = 0;
    if (!GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum)) return false;
    if (grow) {
        minimum += bytes;
        maximum += bytes;
    } else {
        // A bound no larger than bytes stays as it is, since the unsigned subtraction would give
        // zero or wrap to a huge value: 300 less 100 becomes 200, but 80 less 100 stays 80.
        minimum = minimum > bytes ? minimum - bytes : minimum;
        maximum = maximum > bytes ? maximum - bytes : maximum;
    }
    return SetProcessWorkingSetSize(GetCurrentProcess(), minimum, maximum) != 0;
}

using SetCharacteristics = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
using SetPriority = BOOL(WINAPI*)(HANDLE, int);
using Revert = BOOL(WINAPI*)(HANDLE);
constexpr int critical_priority = 2;  // AVRT_PRIORITY_CRITICAL

struct Scheduler {
    SetCharacteristics join = nullptr;
    SetPriority raise = nullptr;
    Revert leave = nullptr;
};

// The lookup runs once, on the first call, and later calls share its result. The library is not
// freed after a successful load, so the pointers stay valid.
const Scheduler& scheduler() {
    static const Scheduler found = [] {
        Scheduler s;
        HMODULE avrt = LoadLibraryW(L"avrt.dll");
        if (avrt == nullptr) return s;
        s.join = reinterpret_cast<SetCharacteristics>(
            reinterpret_cast<void*>(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW")));
        s.raise = reinterpret_cast<SetPriority>(
            reinterpret_cast<void*>(GetProcAddress(avrt, "AvSetMmThreadPriority")));
        s.leave = reinterpret_cast<Revert>(
            reinterpret_cast<void*>(GetProcAddress(avrt, "AvRevertMmThreadCharacteristics")));
        // Joining without a way to leave is ruled out, so both pointers are set or all three are
        // null. Only raise may be missing by itself.
        if (s.join == nullptr || s.leave == nullptr) s = Scheduler{};
        return s;
    }();
    return found;
}

}  // namespace

struct ProAudioTask {
    HANDLE handle;
};

// The bounds grow first, because VirtualLock fails when the pages exceed what the minimum working
// set allows. If it still fails, the growth is taken back.
bool memory_lock(const void* address, size_t bytes) {
    if (bytes == 0) return true;
    std::lock_guard<std::mutex> hold(working_set_lock);
    if (!grow_working_set(bytes, true)) return false;
    if (VirtualLock(const_cast<void*>(address), bytes)) return true;
    grow_working_set(bytes, false);
    return false;
}

void memory_unlock(const void* address, size_t bytes) {
    if (bytes == 0) return;
    std::lock_guard<std::mutex> hold(working_set_lock);
    if (VirtualUnlock(const_cast<void*>(address), bytes)) grow_working_set(bytes, false);
}

ProAudioTask* pro_audio_join() {
    const Scheduler& s = scheduler();
    if (s.join == nullptr) return nullptr;
    DWORD index = 0;
    HANDLE handle = s.join(L"Pro Audio", &index);
    if (handle == nullptr) return nullptr;
    if (s.raise != nullptr) s.raise(handle, critical_priority);
    ProAudioTask* task = new (std::nothrow) ProAudioTask{handle};
    // Without a record the caller could not leave later, so the thread leaves here and the result
    // is nullptr.
    if (task == nullptr) s.leave(handle);
    return task;
}

void pro_audio_leave(ProAudioTask* task) {
    if (task == nullptr) return;
    // No check of leave is needed: a task exists only if join was found, and then leave was too.
    scheduler().leave(task->handle);
    delete task;
}
