// Events are Win32 auto-reset events; the handle itself is the PlatformEvent pointer.
#include <windows.h>

#include "platform/platform.h"

static HANDLE handle_of(PlatformEvent* event) { return reinterpret_cast<HANDLE>(event); }

static PlatformEvent* event_of(HANDLE handle) { return reinterpret_cast<PlatformEvent*>(handle); }

// Any negative timeout waits without limit; 0 tests the event and returns at once.
static DWORD milliseconds(int32_t timeout_ms) {
    return timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
}

// Creates the event unsignalled. If the name exists already, the handle refers to that event,
// whose current state is kept.
PlatformEvent* event_create_or_open(const char* name) {
    return event_of(CreateEventA(nullptr, FALSE, FALSE, name));
}

// Null when no event has this name. The two rights asked for are what event_set and the waits
// need.
PlatformEvent* event_open_existing(const char* name) {
    return event_of(OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name));
}

PlatformEvent* event_create() { return event_of(CreateEventA(nullptr, FALSE, FALSE, nullptr)); }

// The event stays set until one wait consumes it; setting it again before then adds nothing.
void event_set(PlatformEvent* event) { SetEvent(handle_of(event)); }

void event_close(PlatformEvent* event) {
    if (event != nullptr) CloseHandle(handle_of(event));
}

WaitResult event_wait(PlatformEvent* event, int32_t timeout_ms) {
    switch (WaitForSingleObject(handle_of(event), milliseconds(timeout_ms))) {
        case WAIT_OBJECT_0: return WaitResult::first;
        case WAIT_TIMEOUT: return WaitResult::timed_out;
        default: return WaitResult::failed;
    }
}

WaitResult event_wait_either(PlatformEvent* first, PlatformEvent* second, int32_t timeout_ms) {
    // WaitForMultipleObjects refuses an array that holds the same handle twice, so one event
    // passed for both is waited on alone and reported as first.
    if (first == second) return event_wait(first, timeout_ms);
    // With both signalled the lowest index wins, and only that event is reset.
    HANDLE handles[2] = {handle_of(first), handle_of(second)};
    switch (WaitForMultipleObjects(2, handles, FALSE, milliseconds(timeout_ms))) {
        case WAIT_OBJECT_0: return WaitResult::first;
        case WAIT_OBJECT_0 + 1: return WaitResult::second;
        case WAIT_TIMEOUT: return WaitResult::timed_out;
        default: return WaitResult::failed;
    }
}
