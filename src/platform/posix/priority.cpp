// Priorities on Linux. The process level is a nice value given to every thread of the
// process (Linux keeps nice per thread); a thread level is an offset below it, and the
// time-critical level asks for SCHED_FIFO. Whatever the system refuses (no privilege, no
// real-time budget) is left as it is, silently.
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/posix/thread_record.h"

static std::atomic<int> process_nice{0};

static int nice_of_process_level(int32_t level) {
    switch (level) {
        case 1: return -10;  // high
        case 2: return -15;  // real-time
        default: return 0;
    }
}

static int nice_offset_of_thread_level(int32_t level) {
    switch (level) {
        case 1: return -2;  // above normal
        case 2: return -5;  // highest
        case 3: return -5;  // time-critical, on top of SCHED_FIFO where allowed
        default: return 0;
    }
}

void process_set_priority(int32_t level) {
    int nice_value = nice_of_process_level(level);
    process_nice.store(nice_value);
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        setpriority(PRIO_PROCESS, 0, nice_value);
        return;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        setpriority(PRIO_PROCESS, static_cast<id_t>(atoi(entry->d_name)), nice_value);
    }
    closedir(tasks);
}

static void apply_thread_level(pthread_t handle, pid_t tid, int32_t level) {
    sched_param parameters{};
    if (level == 3) {
        parameters.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
        if (pthread_setschedparam(handle, SCHED_FIFO, &parameters) == 0) return;
    }
    parameters.sched_priority = 0;
    pthread_setschedparam(handle, SCHED_OTHER, &parameters);
    int nice_value = process_nice.load() + nice_offset_of_thread_level(level);
    if (nice_value < -20) nice_value = -20;
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value);
}

void thread_set_priority(PlatformThread* thread, int32_t level) {
    // Once the thread has ended its kernel id may belong to somebody else.
    if (std::atomic_ref<uint32_t>(thread->run_state).load(std::memory_order_acquire) !=
        thread_running) {
        return;
    }
    apply_thread_level(thread->handle, thread->tid, level);
}

void current_thread_set_priority(int32_t level) { apply_thread_level(pthread_self(), gettid(), level); }
