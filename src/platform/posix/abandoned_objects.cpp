// Removing the objects of processes that died without closing them. Every holder keeps a
// shared flock on its object for as long as it holds it (a name claim keeps its record
// lock besides), so an object that takes an exclusive flock and has no record lock is held
// by nobody. It is unlinked while that exclusive lock is held and only while the name still
// refers to it: every other unlinker also holds the exclusive lock, so the name cannot be
// given to a new object in between.
//
// A creator between its shm_open and its first lock is not lost: it locks after us, finds
// the name no longer refers to its object and creates it again (shared_object.cpp and
// name_claim.cpp both check that once their lock is held).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/shared_object.h"

// Where the C library keeps POSIX shared-memory objects on Linux.
static constexpr const char* shared_memory_folder = "/dev/shm";

static bool has_record_lock(int descriptor) {
    struct flock lock {};
    lock.l_type = F_WRLCK;  // conflicts with any lock: asks whether any is held
    lock.l_whence = SEEK_SET;
    while (fcntl(descriptor, F_OFD_GETLK, &lock) != 0) {
        if (errno != EINTR) return true;  // unknown: treat as held
    }
    return lock.l_type != F_UNLCK;
}

static void remove_if_abandoned(const char* posix_name) {
    const int descriptor = shm_open(posix_name, O_RDONLY, 0);
    if (descriptor < 0) return;
    struct stat status {};
    const bool ours = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                      status.st_uid == getuid();
    if (ours && flock(descriptor, LOCK_EX | LOCK_NB) == 0 && !has_record_lock(descriptor) &&
        name_refers_to(descriptor, posix_name)) {
        shm_unlink(posix_name);
    }
    close(descriptor);  // drops our lock
}

void abandoned_objects_remove() {
    // Only names of our scheme and of this user: "/u<uid>.zorvalin_...".
    char prefix[64];
    if (!shared_object_posix_name("zorvalin ", prefix, sizeof prefix)) return;
    const char* file_prefix = prefix + 1;
    const size_t prefix_length = strlen(file_prefix);
    DIR* folder = opendir(shared_memory_folder);
    if (folder == nullptr) return;
    while (const dirent* entry = readdir(folder)) {
        if (strncmp(entry->d_name, file_prefix, prefix_length) != 0) continue;
        char posix_name[256];
        const int length = snprintf(posix_name, sizeof posix_name, "/%s", entry->d_name);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof posix_name) continue;
        remove_if_abandoned(posix_name);
    }
    closedir(folder);
}
