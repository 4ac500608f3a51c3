// The shared block: a shared-memory object mapped whole (lifetime rules in shared_object.h).
#include <new>

#include "platform/platform.h"
#include "platform/posix/shared_object.h"

// Keeps one SharedObject mapping in a heap record, whose view is valid from a successful open
// until the close.
struct SharedBlock {
    SharedObject object;
};

SharedBlock* shared_block_create_or_open(const char* name, size_t size) {
    SharedBlock* block = new (std::nothrow) SharedBlock{};
    if (block == nullptr) return nullptr;
    // A failed open has already closed its descriptor and left nothing mapped, so freeing the
    // record is enough.
    if (!shared_object_open(name, size, true, &block->object)) {
        delete block;
        return nullptr;
    }
    return block;
}

uint8_t* shared_block_view(SharedBlock* block) { return block->object.view; }

void shared_block_close(SharedBlock* block) {
    if (block == nullptr) return;
    // Must precede the delete: it reads the view, size, descriptor and name stored in the record.
    shared_object_close(&block->object);
    delete block;
}
