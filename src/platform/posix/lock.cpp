/*
 * Wraps a default pthread mutex in a heap record; a thread must not enter a lock it already holds,
 * and destroying one requires that no thread holds it or will use it again.
 */
#include <new>
#include <pthread.h>

#include "platform/platform.h"

struct PlatformLock {
    pthread_mutex_t mutex;
};

PlatformLock* lock_create() {
    PlatformLock* lock = new (std::nothrow) PlatformLock{};
    if (lock == nullptr) return nullptr;
    if (pthread_mutex_init(&lock->mutex, nullptr) != 0) {
        delete lock;
        return nullptr;
    }
    return lock;
}

void lock_enter(PlatformLock* lock) { pthread_mutex_lock(&lock->mutex); }

void lock_leave(PlatformLock* lock) { pthread_mutex_unlock(&lock->mutex); }

void lock_destroy(PlatformLock* lock) {
    if (lock == nullptr) return;
    pthread_mutex_destroy(&lock->mutex);
    delete lock;
}
