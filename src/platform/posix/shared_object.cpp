#include "platform/posix/shared_object.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

bool shared_object_posix_name(const char* name, char* posix_name, size_t capacity) {
    const size_t length = strlen(name);
    if (length == 0 || capacity == 0) return false;
    const int prefix = snprintf(posix_name, capacity, "/u%u.", static_cast<unsigned>(getuid()));
    // NAME_MAX bounds the file name that backs the object.
    const size_t total = static_cast<size_t>(prefix) + length;
    if (prefix < 0 || total + 1 > capacity || total - 1 > 255) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        posix_name[prefix + i] = kept ? c : '_';
    }
    posix_name[total] = '\0';
    return true;
}

static bool lock_descriptor(int descriptor, int operation) {
    for (;;) {
        if (flock(descriptor, operation) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool name_refers_to(int descriptor, const char* posix_name) {
    struct stat held {};
    if (fstat(descriptor, &held) != 0) return false;
    int probe = shm_open(posix_name, O_RDONLY, 0);
    if (probe < 0) return false;
    struct stat named {};
    bool same = fstat(probe, &named) == 0 && named.st_dev == held.st_dev &&
                named.st_ino == held.st_ino;
    close(probe);  // a second open file description: closing it keeps our flock
    return same;
}

enum class OpenStep { opened, absent, retry, failed };

static OpenStep open_once(const char* posix_name, size_t size, bool create, SharedObject* object) {
    int descriptor = shm_open(posix_name, O_RDWR | (create ? O_CREAT : 0), 0600);
    if (descriptor < 0) return (!create && errno == ENOENT) ? OpenStep::absent : OpenStep::failed;

    bool sole_holder = lock_descriptor(descriptor, LOCK_EX | LOCK_NB);
    if (sole_holder) {
        if (!name_refers_to(descriptor, posix_name)) {
            close(descriptor);
            return OpenStep::retry;
        }
        if (!create) {
            // Nobody holds it: for an open of an existing object it does not exist.
            shm_unlink(posix_name);
            close(descriptor);
            return OpenStep::absent;
        }
        // New or abandoned: start from zero-filled pages of the requested size.
        if (ftruncate(descriptor, 0) != 0 || ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
            close(descriptor);
            return OpenStep::failed;
        }
    }
    if (!lock_descriptor(descriptor, LOCK_SH)) {
        close(descriptor);
        return OpenStep::failed;
    }
    if (!name_refers_to(descriptor, posix_name)) {
        close(descriptor);
        return OpenStep::retry;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || static_cast<size_t>(status.st_size) != size) {
        close(descriptor);
        return OpenStep::failed;
    }
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (view == MAP_FAILED) {
        close(descriptor);
        return OpenStep::failed;
    }
    object->descriptor = descriptor;
    object->view = static_cast<uint8_t*>(view);
    object->size = size;
    return OpenStep::opened;
}

bool shared_object_open(const char* name, size_t size, bool create, SharedObject* object) {
    if (size == 0) return false;
    if (!shared_object_posix_name(name, object->posix_name, sizeof object->posix_name)) return false;
    // A retry means a closer unlinked the object between our open and our lock; that
    // cannot repeat for long, but the loop is bounded all the same.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        OpenStep step = open_once(object->posix_name, size, create, object);
        if (step == OpenStep::opened) return true;
        if (step != OpenStep::retry) return false;
    }
    return false;
}

void shared_object_close(SharedObject* object) {
    munmap(object->view, object->size);
    // Only the last holder gets the exclusive lock; it removes the name, so the next
    // creation starts afresh as on Windows.
    if (flock(object->descriptor, LOCK_EX | LOCK_NB) == 0 &&
        name_refers_to(object->descriptor, object->posix_name)) {
        shm_unlink(object->posix_name);
    }
    close(object->descriptor);
}
