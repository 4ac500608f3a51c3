// The failure notice is the window command 40047 posted to the client's window. The
// listener is a message-only window whose posted messages the waiting thread reads.
#include <windows.h>

#include <new>

#include "platform/platform.h"

constexpr WPARAM failure_notice_command = 40047;

void post_failure_notice(int64_t client_window) {
    HWND window = reinterpret_cast<HWND>(static_cast<intptr_t>(client_window));
    // Posted, not sent, so the caller does not wait for the client to handle it.
    PostMessageA(window, WM_COMMAND, failure_notice_command, 0);
}

struct FailureNoticeListener {
    HWND window;
};

static const char* listener_class_name = "zorvalin failure notice";

static bool register_listener_class() {
    // The initialiser runs once, even with several threads calling, and its result is kept: a
    // failed registration is not tried again.
    static bool registered = [] {
        WNDCLASSA window_class{};
        window_class.lpfnWndProc = DefWindowProcA;
        window_class.hInstance = GetModuleHandleA(nullptr);
        window_class.lpszClassName = listener_class_name;
        // Another copy of the client library in this process (two plug-ins, each with
        // the static library) may have registered the same class already.
        return RegisterClassA(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Posted messages go to the queue of the thread that created the window, so failure_notice_wait
// and failure_notice_close must be called on the thread that called this.
FailureNoticeListener* failure_notice_listen() {
    if (!register_listener_class()) return nullptr;
    HWND window = CreateWindowExA(0, listener_class_name, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) return nullptr;
    FailureNoticeListener* listener = new (std::nothrow) FailureNoticeListener{window};
    if (listener == nullptr) DestroyWindow(window);
    return listener;
}

int64_t failure_notice_window(FailureNoticeListener* listener) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(listener->window));
}

// The queue is emptied before the deadline is tested, so a timeout of 0 still finds a notice that
// is already there.
bool failure_notice_wait(FailureNoticeListener* listener, int32_t timeout_ms) {
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        MSG message{};
        while (PeekMessageA(&message, listener->window, 0, 0, PM_REMOVE)) {
            // The high word of wParam is a notification code in WM_COMMAND, so just the low word
            // is compared.
            if (message.message == WM_COMMAND && LOWORD(message.wParam) == failure_notice_command) {
                return true;
            }
            DispatchMessageA(&message);
        }
        DWORD remaining = INFINITE;
        if (timeout_ms >= 0) {
            ULONGLONG now = GetTickCount64();
            if (now >= deadline) return false;
            // Worked out anew after each wake-up, so other messages do not lengthen the wait: with
            // a timeout of 100, a message after 30 ms leaves 70.
            remaining = static_cast<DWORD>(deadline - now);
        }
        // MWMO_INPUTAVAILABLE also returns for messages already in the queue, so a notice arriving
        // just after the peek loop is not slept through.
        MsgWaitForMultipleObjectsEx(0, nullptr, remaining, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE);
    }
}

void failure_notice_close(FailureNoticeListener* listener) {
    if (listener == nullptr) return;
    DestroyWindow(listener->window);
    delete listener;
}
