// A growable byte buffer: starts at 1024 bytes on the first append, only ever doubles and
// never shrinks, so steady streaming allocates nothing.
#pragma once

#include <cstdint>

struct ByteBuffer {
    uint8_t* data;     // none until the first append
    int32_t capacity;  // bytes allocated
    int32_t size;      // bytes pending, from the start of data
};

// Appends n bytes (n >= 0), growing the buffer first when needed. Answers false, and leaves
// the buffer as it was, when the storage cannot grow (no memory, or more than int32 bytes).
bool append_bytes(ByteBuffer* buffer, const uint8_t* source, int32_t n);
// Frees the storage; the buffer is empty with no storage afterwards.
void free_byte_buffer(ByteBuffer* buffer);
