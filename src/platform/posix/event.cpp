// Auto-reset events on futex words. The word is 0 (clear) or 1 (signalled). A set stores 1
// and wakes one sleeper when the word was clear; a wait takes the signal by swapping the 1
// back to 0, so two sets before a wait leave one signal, and only one waiter can take it.
// Named events keep their word in a small shared-memory object (see shared_object.h) and
// use process-shared futexes; unnamed ones keep it in the record and use private futexes.
//
// Several threads waiting on one event at once: each set that finds the word clear wakes
// one of them; a set that finds it still signalled (the woken waiter has not taken it yet)
// adds nothing. The server never waits on one event from two threads.
#include <atomic>
#include <new>

#include "platform/platform.h"
#include "platform/posix/futex.h"
#include "platform/posix/shared_object.h"

// A handle may be closed by the thread a set has just woken while the setting thread is
// still inside event_set (Windows allows this: the kernel keeps the object alive). A set
// therefore holds a reference of its own; the last reference frees the record.
struct PlatformEvent {
    uint32_t* word;
    bool shared;
    bool named;
    SharedObject object;    // named events only
    uint32_t local_word;    // unnamed events only
    std::atomic<int32_t> references;
};

static void release_event(PlatformEvent* event) {
    if (event->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (event->named) shared_object_close(&event->object);
    delete event;
}

// The size of a named event's object; opening a name of another size (a shared block of
// the same name, say) fails instead of aliasing it.
constexpr size_t event_object_size = 64;

static PlatformEvent* open_named(const char* name, bool create) {
    PlatformEvent* event = new (std::nothrow) PlatformEvent{};
    if (event == nullptr) return nullptr;
    if (!shared_object_open(name, event_object_size, create, &event->object)) {
        delete event;
        return nullptr;
    }
    event->word = reinterpret_cast<uint32_t*>(event->object.view);
    event->shared = true;
    event->named = true;
    event->references = 1;
    return event;
}

PlatformEvent* event_create_or_open(const char* name) { return open_named(name, true); }

PlatformEvent* event_open_existing(const char* name) { return open_named(name, false); }

PlatformEvent* event_create() {
    PlatformEvent* event = new (std::nothrow) PlatformEvent{};
    if (event == nullptr) return nullptr;
    event->word = &event->local_word;
    event->references = 1;
    return event;
}

void event_set(PlatformEvent* event) {
    event->references.fetch_add(1, std::memory_order_relaxed);
    if (std::atomic_ref<uint32_t>(*event->word).exchange(1, std::memory_order_release) == 0) {
        futex_wake(event->word, 1, event->shared);
    }
    release_event(event);
}

void event_close(PlatformEvent* event) {
    if (event == nullptr) return;
    release_event(event);
}

static bool take_signal(PlatformEvent* event) {
    std::atomic_ref<uint32_t> word(*event->word);
    if (word.load(std::memory_order_relaxed) == 0) return false;
    return word.exchange(0, std::memory_order_acquire) == 1;
}

static bool is_signalled(PlatformEvent* event) {
    return std::atomic_ref<uint32_t>(*event->word).load(std::memory_order_relaxed) != 0;
}

WaitResult event_wait(PlatformEvent* event, int32_t timeout_ms) {
    Deadline deadline = deadline_after(timeout_ms);
    for (;;) {
        if (take_signal(event)) return WaitResult::first;
        if (timeout_ms == 0) return WaitResult::timed_out;
        FutexWake wake = futex_wait(event->word, 0, deadline, event->shared);
        if (wake == FutexWake::failed) return WaitResult::failed;
        if (wake == FutexWake::timed_out) {
            return take_signal(event) ? WaitResult::first : WaitResult::timed_out;
        }
    }
}

static WaitResult take_first_signalled(PlatformEvent* first, PlatformEvent* second) {
    if (take_signal(first)) {
        // The wake-up may have been second's, meant for one sleeper: pass it on so that
        // another thread waiting on second does not sleep through a signal we leave behind.
        if (is_signalled(second)) futex_wake(second->word, 1, second->shared);
        return WaitResult::first;
    }
    if (take_signal(second)) return WaitResult::second;
    return WaitResult::timed_out;
}

WaitResult event_wait_either(PlatformEvent* first, PlatformEvent* second, int32_t timeout_ms) {
    if (first == second) return event_wait(first, timeout_ms);
    Deadline deadline = deadline_after(timeout_ms);
    for (;;) {
        WaitResult taken = take_first_signalled(first, second);
        if (taken != WaitResult::timed_out || timeout_ms == 0) return taken;
        FutexWake wake =
            futex_wait_two(first->word, first->shared, second->word, second->shared, deadline);
        if (wake == FutexWake::failed) return WaitResult::failed;
        if (wake == FutexWake::timed_out) return take_first_signalled(first, second);
    }
}
