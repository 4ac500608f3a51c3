// Termination requests on Windows: the console's control handler runs on a thread of its
// own and sets a manual-reset event that the watching thread waits on. For a closing
// console the process ends when the handler returns, so it gives the shutdown time first.
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace {

HANDLE request_event = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    SetEvent(request_event);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        Sleep(5000);
    }
    return TRUE;
}

}  // namespace

struct TerminationWatch {
    HANDLE cancel;
};

TerminationWatch* termination_watch_open() {
    static const HANDLE requests = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (requests == nullptr) return nullptr;
    request_event = requests;
    TerminationWatch* watch = new (std::nothrow) TerminationWatch{};
    if (watch == nullptr) return nullptr;
    watch->cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (watch->cancel == nullptr || !SetConsoleCtrlHandler(on_console_event, TRUE)) {
        if (watch->cancel != nullptr) CloseHandle(watch->cancel);
        delete watch;
        return nullptr;
    }
    return watch;
}

bool termination_watch_wait(TerminationWatch* watch, int32_t timeout_ms) {
    HANDLE handles[2] = {request_event, watch->cancel};
    const DWORD milliseconds = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    return WaitForMultipleObjects(2, handles, FALSE, milliseconds) == WAIT_OBJECT_0;
}

void termination_watch_cancel(TerminationWatch* watch) { SetEvent(watch->cancel); }

void termination_watch_close(TerminationWatch* watch) {
    if (watch == nullptr) return;
    SetConsoleCtrlHandler(on_console_event, FALSE);
    CloseHandle(watch->cancel);
    delete watch;
}

// The exit code of a console program ended by Ctrl-C.
void process_end_as_requested() { process_exit_now(static_cast<int32_t>(STATUS_CONTROL_C_EXIT)); }
