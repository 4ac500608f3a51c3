// The record behind a PlatformThread, shared by the thread, queued-call and priority code.
#pragma once

#include <atomic>
#include <deque>
#include <pthread.h>
#include <sys/types.h>

#include "platform/platform.h"

enum ThreadRunState : uint32_t {
    thread_running = 0,
    thread_finished = 1,    // the body returned
    thread_terminated = 2,  // stopped by thread_terminate; parked for good, never resumes
};

struct QueuedCallItem {
    QueuedCall call;
    void* argument;
};

struct PlatformThread {
    pthread_t handle;
    ThreadBody body;
    void* argument;
    pid_t tid;                         // published before thread_start returns
    uint32_t started;                  // futex latch: tid is published
    uint32_t run_state;                // futex word, a ThreadRunState
    bool terminate_requested;
    std::atomic<int> references;       // the handle's and the running thread's
    pthread_mutex_t queue_lock;
    std::deque<QueuedCallItem> queue;
    PlatformEvent* call_ready;         // set when a call is queued
};

// The record of the calling thread when thread_start started it, else nullptr.
PlatformThread* current_platform_thread();

void thread_record_release(PlatformThread* thread);
