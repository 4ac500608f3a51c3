// Queued calls are asynchronous procedure calls; they run while the thread waits alertably.
#include <windows.h>

#include <new>

#include "platform/platform.h"
#include "platform/win32/thread_record.h"

struct QueuedCallItem {
    QueuedCall call;
    void* argument;
};

static void CALLBACK run_queued_call(ULONG_PTR parameter) {
    QueuedCallItem* item = reinterpret_cast<QueuedCallItem*>(parameter);
    QueuedCallItem copy = *item;
    delete item;
    copy.call(copy.argument);
}

bool thread_queue_call(PlatformThread* thread, QueuedCall call, void* argument) {
    QueuedCallItem* item = new (std::nothrow) QueuedCallItem{call, argument};
    if (item == nullptr) return false;
    if (QueueUserAPC(run_queued_call, thread->handle, reinterpret_cast<ULONG_PTR>(item)) == 0) {
        delete item;
        return false;
    }
    return true;
}

WaitResult wait_alertable(PlatformEvent* stop) {
    HANDLE handle = reinterpret_cast<HANDLE>(stop);
    for (;;) {
        DWORD woken = WaitForSingleObjectEx(handle, INFINITE, TRUE);
        if (woken == WAIT_OBJECT_0) {
            // Calls queued before the stop still run, so that nobody waits for ever on a
            // call that was accepted.
            SleepEx(0, TRUE);
            return WaitResult::first;
        }
        if (woken != WAIT_IO_COMPLETION) return WaitResult::failed;
    }
}
