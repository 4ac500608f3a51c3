// Threads on pthreads. Forced termination sends a signal whose handler marks the thread
// terminated and parks it for good in pause(): the thread stops running our code at once,
// whether it was spinning or blocked in a system call, and nothing is unwound. Unwinding
// (pthread_cancel, pthread_exit from a handler) would run destructors half-way through
// arbitrary code and abort the process on any noexcept frame. Like TerminateThread, this
// releases nothing the thread holds; the parked thread's stack stays until the process
// ends. It is the last resort of a bounded shutdown and is used for nothing else.
#include <atomic>
#include <csignal>
#include <mutex>
#include <new>
#include <unistd.h>

#include "platform/posix/futex.h"
#include "platform/posix/thread_record.h"

static thread_local PlatformThread* current_thread = nullptr;

PlatformThread* current_platform_thread() { return current_thread; }

void thread_record_release(PlatformThread* thread) {
    if (thread->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    event_close(thread->call_ready);
    pthread_mutex_destroy(&thread->queue_lock);
    delete thread;
}

static void publish_run_state(PlatformThread* thread, uint32_t from, uint32_t to, bool* changed) {
    *changed = std::atomic_ref<uint32_t>(thread->run_state)
                   .compare_exchange_strong(from, to, std::memory_order_acq_rel);
    if (*changed) futex_wake(&thread->run_state, INT32_MAX, false);
}

static int terminate_signal() { return SIGRTMIN + 3; }

// Runs on the thread being terminated; only async-signal-safe work here.
static void on_terminate_signal(int) {
    PlatformThread* self = current_thread;
    if (self == nullptr) return;
    bool parked = false;
    publish_run_state(self, thread_running, thread_terminated, &parked);
    if (!parked) return;  // the body had already returned: let the thread end normally
    for (;;) pause();
}

static bool install_terminate_handler() {
    static bool installed = [] {
        struct sigaction action {};
        action.sa_handler = on_terminate_signal;
        sigfillset(&action.sa_mask);
        return sigaction(terminate_signal(), &action, nullptr) == 0;
    }();
    return installed;
}

static void* thread_trampoline(void* argument) {
    PlatformThread* self = static_cast<PlatformThread*>(argument);
    current_thread = self;
    self->tid = gettid();
    std::atomic_ref<uint32_t>(self->started).store(1, std::memory_order_release);
    futex_wake(&self->started, 1, false);

    self->body(self->argument);

    bool finished = false;
    publish_run_state(self, thread_running, thread_finished, &finished);
    current_thread = nullptr;
    thread_record_release(self);
    return nullptr;
}

PlatformThread* thread_start(ThreadBody body, void* argument) {
    if (!install_terminate_handler()) return nullptr;
    PlatformThread* thread = new (std::nothrow) PlatformThread{};
    if (thread == nullptr) return nullptr;
    thread->body = body;
    thread->argument = argument;
    thread->references.store(2);
    thread->call_ready = event_create();
    if (thread->call_ready == nullptr || pthread_mutex_init(&thread->queue_lock, nullptr) != 0) {
        event_close(thread->call_ready);
        delete thread;
        return nullptr;
    }
    if (pthread_create(&thread->handle, nullptr, thread_trampoline, thread) != 0) {
        pthread_mutex_destroy(&thread->queue_lock);
        event_close(thread->call_ready);
        delete thread;
        return nullptr;
    }
    // Wait until the thread has published its kernel id, which the priority calls need.
    Deadline forever = deadline_after(wait_forever);
    while (std::atomic_ref<uint32_t>(thread->started).load(std::memory_order_acquire) == 0) {
        futex_wait(&thread->started, 0, forever, false);
    }
    return thread;
}

bool thread_wait(PlatformThread* thread, int32_t timeout_ms) {
    Deadline deadline = deadline_after(timeout_ms);
    for (;;) {
        if (std::atomic_ref<uint32_t>(thread->run_state).load(std::memory_order_acquire) !=
            thread_running) {
            return true;
        }
        if (timeout_ms == 0) return false;
        FutexWake wake = futex_wait(&thread->run_state, thread_running, deadline, false);
        if (wake == FutexWake::timed_out) {
            return std::atomic_ref<uint32_t>(thread->run_state).load(std::memory_order_acquire) !=
                   thread_running;
        }
        if (wake == FutexWake::failed) return false;
    }
}

bool thread_terminate(PlatformThread* thread) {
    if (std::atomic_ref<uint32_t>(thread->run_state).load(std::memory_order_acquire) !=
        thread_running) {
        return true;
    }
    thread->terminate_requested = true;
    // The thread is joinable until thread_close, so its pthread_t is still valid here
    // even if it has just ended.
    return pthread_kill(thread->handle, terminate_signal()) == 0;
}

void thread_close(PlatformThread* thread) {
    if (thread == nullptr) return;
    uint32_t state = std::atomic_ref<uint32_t>(thread->run_state).load(std::memory_order_acquire);
    if (state == thread_finished && !thread->terminate_requested) {
        pthread_join(thread->handle, nullptr);  // it is already on its way out
    } else {
        pthread_detach(thread->handle);
    }
    // A parked thread never gives up its reference: give it up for it.
    if (state == thread_terminated) thread_record_release(thread);
    thread_record_release(thread);
}
