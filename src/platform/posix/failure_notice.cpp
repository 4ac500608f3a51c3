// The failure notice on Linux: the client passes an identifier as its window and holds
// the named event "zorvalin Client_Notice <identifier>"; the server sets that event.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <unistd.h>

#include "platform/platform.h"

static void notice_event_name(int64_t client_window, char* name, size_t capacity) {
    snprintf(name, capacity, "zorvalin Client_Notice %" PRId64, client_window);
}

void post_failure_notice(int64_t client_window) {
    char name[64];
    notice_event_name(client_window, name, sizeof name);
    // When no client holds the event, the notice goes nowhere, as a message posted to a
    // window that no longer exists.
    PlatformEvent* event = event_create_or_open(name);
    if (event == nullptr) return;
    event_set(event);
    event_close(event);
}

struct FailureNoticeListener {
    int64_t window;
    PlatformEvent* event;
};

FailureNoticeListener* failure_notice_listen() {
    static std::atomic<int64_t> listeners{0};
    FailureNoticeListener* listener = new (std::nothrow) FailureNoticeListener{};
    if (listener == nullptr) return nullptr;
    // Unique among the processes of the machine, never 0 (which the server ignores), and
    // within the 32-bit settings word that carries it: process ids stay below 2^22.
    listener->window = static_cast<int64_t>(getpid()) * 512 + (listeners.fetch_add(1) % 511) + 1;
    char name[64];
    notice_event_name(listener->window, name, sizeof name);
    listener->event = event_create_or_open(name);
    if (listener->event == nullptr) {
        delete listener;
        return nullptr;
    }
    return listener;
}

int64_t failure_notice_window(FailureNoticeListener* listener) { return listener->window; }

bool failure_notice_wait(FailureNoticeListener* listener, int32_t timeout_ms) {
    return event_wait(listener->event, timeout_ms) == WaitResult::first;
}

void failure_notice_close(FailureNoticeListener* listener) {
    if (listener == nullptr) return;
    event_close(listener->event);
    delete listener;
}
