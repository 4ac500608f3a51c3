// Auto-reset events on futex words. The word is 0 (clear) or 1 (signalled). A set stores 1
// and wakes one sleeper when the word was not signalled; a wait takes the signal by turning
// the 1 back to 0, so two sets before a wait leave one signal, and only one waiter can take
// it. Named events keep their word in a small shared-memory object (see shared_object.h)
// and use process-shared futexes; unnamed ones keep it in the record and use private
// futexes.
//
// Waiting on two events sleeps on both words at once with futex_waitv. Kernels before 5.16
// (and qemu-user) lack it; there the wait sleeps on one word only, the sleep word: the
// named event's when one of the two is named (its setter may be another process, which
// knows nothing of us), else the second's. The other event must be unnamed, so that only
// our own code sets it: while the wait lasts, that event lists the sleep word, and each set
// of it stores 2 ("look again", no signal) into a clear sleep word and wakes it. The
// sleeper clears a 2 before it looks at the two events, so a set that lands between its
// look and its sleep leaves the word non-zero and the sleep returns at once.
//
// Several threads waiting on one event at once: each set that finds the word clear wakes
// one of them; a set that finds it still signalled (the woken waiter has not taken it yet)
// adds nothing. The server never waits on one event from two threads.
#include <atomic>
#include <climits>
#include <new>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/futex.h"
#include "platform/posix/shared_object.h"

constexpr uint32_t word_clear = 0;
constexpr uint32_t word_signalled = 1;
constexpr uint32_t word_look_again = 2;

// How many waits without futex_waitv may list the same event at once.
constexpr int max_sleep_words = 4;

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
    // Unnamed events only: the events whose words waits without futex_waitv sleep on while
    // they also wait for this one, and the sets now reading that list.
    std::atomic<PlatformEvent*> sleep_words[max_sleep_words];
    std::atomic<int32_t> sets_looking;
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

static std::atomic_ref<uint32_t> word_of(PlatformEvent* event) {
    return std::atomic_ref<uint32_t>(*event->word);
}

// Wakes the waits that sleep on another word while waiting for this event too.
static void wake_sleep_words(PlatformEvent* event) {
    event->sets_looking.fetch_add(1, std::memory_order_seq_cst);
    for (std::atomic<PlatformEvent*>& listed : event->sleep_words) {
        PlatformEvent* sleeper = listed.load(std::memory_order_seq_cst);
        if (sleeper == nullptr) continue;
        uint32_t expected = word_clear;
        if (word_of(sleeper).compare_exchange_strong(expected, word_look_again,
                                                     std::memory_order_seq_cst)) {
            futex_wake(sleeper->word, INT_MAX, sleeper->shared);
        }
    }
    event->sets_looking.fetch_sub(1, std::memory_order_release);
}

void event_set(PlatformEvent* event) {
    event->references.fetch_add(1, std::memory_order_relaxed);
    if (word_of(event).exchange(word_signalled, std::memory_order_seq_cst) != word_signalled) {
        futex_wake(event->word, 1, event->shared);
        if (!event->named) wake_sleep_words(event);
    }
    release_event(event);
}

void event_close(PlatformEvent* event) {
    if (event == nullptr) return;
    release_event(event);
}

// Takes a signal without disturbing a 2 that a set left for a sleeper.
static bool take_signal(PlatformEvent* event) {
    std::atomic_ref<uint32_t> word = word_of(event);
    if (word.load(std::memory_order_seq_cst) != word_signalled) return false;
    uint32_t expected = word_signalled;
    return word.compare_exchange_strong(expected, word_clear, std::memory_order_seq_cst);
}

static bool is_signalled(PlatformEvent* event) {
    return word_of(event).load(std::memory_order_relaxed) == word_signalled;
}

WaitResult event_wait(PlatformEvent* event, int32_t timeout_ms) {
    Deadline deadline = deadline_after(timeout_ms);
    for (;;) {
        if (take_signal(event)) return WaitResult::first;
        if (timeout_ms == 0) return WaitResult::timed_out;
        // Sleeps on what the word holds: a 2 another wait left there is no reason to spin.
        const uint32_t seen = word_of(event).load(std::memory_order_relaxed);
        if (seen == word_signalled) continue;
        FutexWake wake = futex_wait(event->word, seen, deadline, event->shared);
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

static WaitResult wait_either_with_waitv(PlatformEvent* first, PlatformEvent* second,
                                         int32_t timeout_ms) {
    Deadline deadline = deadline_after(timeout_ms);
    for (;;) {
        WaitResult taken = take_first_signalled(first, second);
        if (taken != WaitResult::timed_out || timeout_ms == 0) return taken;
        const uint32_t first_seen = word_of(first).load(std::memory_order_relaxed);
        const uint32_t second_seen = word_of(second).load(std::memory_order_relaxed);
        if (first_seen == word_signalled || second_seen == word_signalled) continue;
        FutexWake wake = futex_wait_two(first->word, first_seen, first->shared, second->word,
                                        second_seen, second->shared, deadline);
        if (wake == FutexWake::failed) return WaitResult::failed;
        if (wake == FutexWake::timed_out) return take_first_signalled(first, second);
    }
}

static void clear_look_again(PlatformEvent* sleeper) {
    uint32_t expected = word_look_again;
    word_of(sleeper).compare_exchange_strong(expected, word_clear, std::memory_order_seq_cst);
}

static WaitResult wait_either_on_one_word(PlatformEvent* first, PlatformEvent* second,
                                          int32_t timeout_ms) {
    PlatformEvent* sleeper = first->named && !second->named ? first : second;
    PlatformEvent* other = sleeper == first ? second : first;
    // A named event may be set from another process, which would not wake our sleep word.
    if (other->named) return WaitResult::failed;
    std::atomic<PlatformEvent*>* listed = nullptr;
    for (std::atomic<PlatformEvent*>& slot : other->sleep_words) {
        PlatformEvent* empty = nullptr;
        if (slot.compare_exchange_strong(empty, sleeper, std::memory_order_seq_cst)) {
            listed = &slot;
            break;
        }
    }
    if (listed == nullptr) return WaitResult::failed;

    Deadline deadline = deadline_after(timeout_ms);
    WaitResult result;
    for (;;) {
        clear_look_again(sleeper);
        result = take_first_signalled(first, second);
        if (result != WaitResult::timed_out || timeout_ms == 0) break;
        FutexWake wake = futex_wait(sleeper->word, word_clear, deadline, sleeper->shared);
        if (wake == FutexWake::failed) {
            result = WaitResult::failed;
            break;
        }
        if (wake == FutexWake::timed_out) {
            result = take_first_signalled(first, second);
            break;
        }
    }
    // No set may touch the sleeper once this returns (the caller may close it): unlist it,
    // then let the sets that found it listed finish, then clear what they left.
    listed->store(nullptr, std::memory_order_seq_cst);
    while (other->sets_looking.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    clear_look_again(sleeper);
    return result;
}

WaitResult event_wait_either(PlatformEvent* first, PlatformEvent* second, int32_t timeout_ms) {
    if (first == second) return event_wait(first, timeout_ms);
    if (futex_wait_two_available()) {
        WaitResult result = wait_either_with_waitv(first, second, timeout_ms);
        if (result != WaitResult::failed || futex_wait_two_available()) return result;
    }
    return wait_either_on_one_word(first, second, timeout_ms);
}
