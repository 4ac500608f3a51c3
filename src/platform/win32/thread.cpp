// Threads through the run-time library's _beginthreadex, so the C run-time is set up for
// them; forced termination is TerminateThread.
#include <windows.h>
#include <process.h>

#include <new>

#include "platform/platform.h"
#include "platform/win32/thread_record.h"

struct ThreadStart {
    ThreadBody body;
    void* argument;
    HANDLE started;
};

static unsigned __stdcall thread_trampoline(void* argument) {
    ThreadStart start = *static_cast<ThreadStart*>(argument);
    SetEvent(start.started);  // the starter's record is gone after this
    start.body(start.argument);
    return 0;
}

PlatformThread* thread_start(ThreadBody body, void* argument) {
    PlatformThread* thread = new (std::nothrow) PlatformThread{};
    if (thread == nullptr) return nullptr;
    ThreadStart start{body, argument, CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    uintptr_t handle = 0;
    if (start.started != nullptr) {
        handle = _beginthreadex(nullptr, 0, thread_trampoline, &start, 0, nullptr);
    }
    if (handle == 0) {
        if (start.started != nullptr) CloseHandle(start.started);
        delete thread;
        return nullptr;
    }
    // A call queued before a thread begins to run would be run by the thread's start-up,
    // outside any alertable wait: only hand the thread out once it runs its body.
    WaitForSingleObject(start.started, INFINITE);
    CloseHandle(start.started);
    thread->handle = reinterpret_cast<HANDLE>(handle);
    return thread;
}

bool thread_wait(PlatformThread* thread, int32_t timeout_ms) {
    DWORD milliseconds = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    return WaitForSingleObject(thread->handle, milliseconds) == WAIT_OBJECT_0;
}

bool thread_terminate(PlatformThread* thread) { return TerminateThread(thread->handle, 0) != 0; }

void thread_close(PlatformThread* thread) {
    if (thread == nullptr) return;
    CloseHandle(thread->handle);
    delete thread;
}
