/*
 * Wraps a critical section as a lock for the threads of one process. The owning thread may enter
 * again, and must leave as often as it entered.
 */
#include <windows.h>

#include <new>

#include "platform/platform.h"

struct PlatformLock {
    CRITICAL_SECTION section;
};

PlatformLock* lock_create() {
    PlatformLock* lock = new (std::nothrow) PlatformLock{};
    if (lock != nullptr) InitializeCriticalSection(&lock->section);
    return lock;
}

void lock_enter(PlatformLock* lock) { EnterCriticalSection(&lock->section); }

void lock_leave(PlatformLock* lock) { LeaveCriticalSection(&lock->section); }

void lock_destroy(PlatformLock* lock) {
    if (lock == nullptr) return;
    DeleteCriticalSection(&lock->section);
    delete lock;
}
