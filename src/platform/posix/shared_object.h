// Named shared-memory objects with the lifetime of Windows named kernel objects: an object
// lives while some handle holds it, and a name whose last holder has gone (closed, or
// crashed) starts afresh on its next creation.
//
// How: every open handle keeps its descriptor with a shared flock(). The closer that can
// turn its lock into an exclusive one is the last holder and unlinks the name. An opener
// that gets an exclusive lock at once finds nobody holding the object: it is new, or left
// behind by a process that died (the kernel dropped its locks), so the opener resets it
// (zero-filled at the requested size) before taking its shared lock. Unlinking is only
// ever done under the exclusive lock and after checking that the name still refers to the
// locked object, and every opener checks the same once its lock is held, retrying when a
// closer unlinked the object under it.
#pragma once

#include <cstddef>
#include <cstdint>

struct SharedObject {
    int descriptor;
    uint8_t* view;
    size_t size;
    char posix_name[256];
};

// Maps a system name such as "zorvalin Server_Msg" to "/u1000.zorvalin_Server_Msg": a
// leading slash, the user id (names are private to one user, as Windows keeps them to one
// session), then the name with every character other than letters, digits, '-', '_' and '.'
// replaced by '_'. False when the name is empty or too long.
bool shared_object_posix_name(const char* name, char* posix_name, size_t capacity);

// True while the name still refers to the object behind the descriptor.
bool name_refers_to(int descriptor, const char* posix_name);

// Opens the object of that name, mapped whole. With create, an absent or abandoned object
// is made afresh, zero-filled; without it, false is answered for one that nobody holds.
// Objects are created with mode 0600. False also when the existing object has a different
// size (the name belongs to another kind of object).
bool shared_object_open(const char* name, size_t size, bool create, SharedObject* object);
void shared_object_close(SharedObject* object);
