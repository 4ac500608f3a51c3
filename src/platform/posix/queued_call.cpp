// Queued calls: a per-thread queue that only wait_alertable, on the owning thread, drains.
#include "platform/posix/thread_record.h"

bool thread_queue_call(PlatformThread* thread, QueuedCall call, void* argument) {
    if (std::atomic_ref<uint32_t>(thread->run_state).load(std::memory_order_acquire) !=
        thread_running) {
        return false;
    }
    pthread_mutex_lock(&thread->queue_lock);
    thread->queue.push_back(QueuedCallItem{call, argument});
    pthread_mutex_unlock(&thread->queue_lock);
    event_set(thread->call_ready);
    return true;
}

// Runs the queued calls one by one, in order, with the queue unlocked while each runs so
// that a call may queue further calls.
static void run_queued_calls(PlatformThread* self) {
    for (;;) {
        pthread_mutex_lock(&self->queue_lock);
        if (self->queue.empty()) {
            pthread_mutex_unlock(&self->queue_lock);
            return;
        }
        QueuedCallItem item = self->queue.front();
        self->queue.pop_front();
        pthread_mutex_unlock(&self->queue_lock);
        item.call(item.argument);
    }
}

WaitResult wait_alertable(PlatformEvent* stop) {
    PlatformThread* self = current_platform_thread();
    if (self == nullptr) {
        // Not started by thread_start: nothing can be queued to it.
        return event_wait(stop, wait_forever) == WaitResult::first ? WaitResult::first
                                                                   : WaitResult::failed;
    }
    for (;;) {
        run_queued_calls(self);
        WaitResult woken = event_wait_either(stop, self->call_ready, wait_forever);
        if (woken == WaitResult::first) {
            // Calls queued before the stop still run, so that nobody waits for ever on a
            // call that was accepted.
            run_queued_calls(self);
            return WaitResult::first;
        }
        if (woken != WaitResult::second) return WaitResult::failed;
    }
}
