// The claim on a name: a small shared-memory object with an exclusive open-file-description
// lock for as long as the holder lives, and the holder's process id in its first word. The
// kernel drops the lock of a process that dies, so a dead holder's object is simply taken
// over. The holder unlinks the name while it still holds the lock; a taker that locked an
// object unlinked under it looks again. Such locks can be tested without being taken, so
// asking who holds a claim never gets in the way of a taker. Like every holder of a named
// object, the taker also keeps a shared flock, taken before it looks at the object: the
// sweep of abandoned objects (abandoned_objects.cpp) never removes one under it.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/shared_object.h"

struct NameClaim {
    int descriptor;
    char posix_name[256];
};

static bool whole_object_lock(int descriptor, int command, short type, struct flock* lock) {
    *lock = {};
    lock->l_type = type;
    lock->l_whence = SEEK_SET;
    for (;;) {
        if (fcntl(descriptor, command, lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

static bool hold_shared(int descriptor) {
    for (;;) {
        if (flock(descriptor, LOCK_SH) == 0) return true;
        if (errno != EINTR) return false;
    }
}

static uint32_t read_holder(int descriptor) {
    uint32_t holder = 0;
    if (pread(descriptor, &holder, sizeof holder, 0) != static_cast<ssize_t>(sizeof holder)) return 0;
    return holder;
}

ClaimResult name_claim_take(const char* name, NameClaim** claim, uint32_t* holder) {
    *claim = nullptr;
    *holder = 0;
    NameClaim* taken = new (std::nothrow) NameClaim{};
    if (taken == nullptr) return ClaimResult::failed;
    if (!shared_object_posix_name(name, taken->posix_name, sizeof taken->posix_name)) {
        delete taken;
        return ClaimResult::failed;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int descriptor = shm_open(taken->posix_name, O_RDWR | O_CREAT, 0600);
        if (descriptor < 0) break;
        if (!hold_shared(descriptor)) {
            close(descriptor);
            break;
        }
        struct flock lock;
        if (!whole_object_lock(descriptor, F_OFD_SETLK, F_WRLCK, &lock)) {
            const bool busy = errno == EAGAIN || errno == EACCES;
            if (busy) *holder = read_holder(descriptor);
            close(descriptor);
            delete taken;
            return busy ? ClaimResult::held_by_another : ClaimResult::failed;
        }
        if (!name_refers_to(descriptor, taken->posix_name)) {  // unlinked by its last holder
            close(descriptor);
            continue;
        }
        const uint32_t me = current_process_id();
        if (pwrite(descriptor, &me, sizeof me, 0) != static_cast<ssize_t>(sizeof me)) {
            close(descriptor);
            break;
        }
        taken->descriptor = descriptor;
        *claim = taken;
        return ClaimResult::taken;
    }
    delete taken;
    return ClaimResult::failed;
}

uint32_t name_claim_holder(const char* name) {
    char posix_name[256];
    if (!shared_object_posix_name(name, posix_name, sizeof posix_name)) return 0;
    const int descriptor = shm_open(posix_name, O_RDONLY, 0);
    if (descriptor < 0) return 0;
    uint32_t holder = 0;
    // Only a locked object has a live holder; an unlocked one is a dead holder's leftover.
    struct flock lock;
    if (whole_object_lock(descriptor, F_OFD_GETLK, F_RDLCK, &lock) && lock.l_type != F_UNLCK) {
        holder = read_holder(descriptor);
    }
    close(descriptor);
    return holder;
}

void name_claim_release(NameClaim* claim) {
    if (claim == nullptr) return;
    if (name_refers_to(claim->descriptor, claim->posix_name)) shm_unlink(claim->posix_name);
    close(claim->descriptor);
    delete claim;
}
