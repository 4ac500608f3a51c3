/*
 * Maps small level numbers to Windows priorities, for the process as a class and for threads as a
 * priority relative to that class. Levels outside the known ones fall back to normal. Results of
 * the system calls are ignored, so a refused change goes unreported.
 */
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/thread_record.h"

void process_set_priority(int32_t level) {
    DWORD priority_class = NORMAL_PRIORITY_CLASS;
    if (level == 1) priority_class = HIGH_PRIORITY_CLASS;
    if (level == 2) priority_class = REALTIME_PRIORITY_CLASS;
    SetPriorityClass(GetCurrentProcess(), priority_class);
}

static int thread_priority_of_level(int32_t level) {
    switch (level) {
        case 1: return THREAD_PRIORITY_ABOVE_NORMAL;
        case 2: return THREAD_PRIORITY_HIGHEST;
        case 3: return THREAD_PRIORITY_TIME_CRITICAL;
        default: return THREAD_PRIORITY_NORMAL;
    }
}

void thread_set_priority(PlatformThread* thread, int32_t level) {
    SetThreadPriority(thread->handle, thread_priority_of_level(level));
}

void current_thread_set_priority(int32_t level) {
    SetThreadPriority(GetCurrentThread(), thread_priority_of_level(level));
}
