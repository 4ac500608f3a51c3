// The shared block: a named file mapping backed by the page file, mapped whole.
#include <windows.h>

#include <new>

#include "platform/platform.h"

struct SharedBlock {
    HANDLE mapping;
    uint8_t* view;
};

// If the name already exists, CreateFileMappingA opens that mapping, and the caller is not told
// which case it was. A later failure releases what was acquired before it.
SharedBlock* shared_block_create_or_open(const char* name, size_t size) {
    // Widened first, because shifting a 32-bit size_t by 32 would be undefined. A size of 16777216
    // gives a high word of 0 and a low word of 16777216.
    uint64_t size64 = size;
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(size64 >> 32),
                                        static_cast<DWORD>(size64 & 0xffffffffu), name);
    if (mapping == nullptr) return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (view == nullptr) {
        CloseHandle(mapping);
        return nullptr;
    }
    SharedBlock* block = new (std::nothrow) SharedBlock{mapping, static_cast<uint8_t*>(view)};
    if (block == nullptr) {
        UnmapViewOfFile(view);
        CloseHandle(mapping);
    }
    return block;
}

uint8_t* shared_block_view(SharedBlock* block) { return block->view; }

// The pointer from shared_block_view is invalid after this.
void shared_block_close(SharedBlock* block) {
    if (block == nullptr) return;
    UnmapViewOfFile(block->view);
    CloseHandle(block->mapping);
    delete block;
}
