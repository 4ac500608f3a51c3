/*
 * Appends bytes to a heap buffer whose capacity doubles as needed, and releases it again. A null
 * data pointer marks a buffer without storage, so the first append allocates and later ones
 * reallocate only when the bytes no longer fit. A failed append leaves the buffer as it was.
 */
#include "resample/byte_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t first_capacity = 1024;
constexpr uint32_t largest_capacity = 1u << 30;  // the largest power of two an int32 holds

// The first capacity of the doubling series from `start` that holds `needed` bytes, or 0
// when the series leaves the int32 range first.
uint32_t grown_capacity(uint32_t start, uint64_t needed) {
    // Counted in 64 bits so that doubling cannot wrap. From 1024, a need of 3000 gives 4096.
    uint64_t capacity = start;
    while (capacity < needed) capacity *= 2;
    return capacity > largest_capacity ? 0 : static_cast<uint32_t>(capacity);
}

}  // namespace

bool append_bytes(ByteBuffer* buffer, const uint8_t* source, int32_t n) {
    // A negative n becomes at least 2147483648 here, which grown_capacity answers with 0, so the
    // append fails.
    uint32_t count = static_cast<uint32_t>(n);
    if (buffer->data == nullptr) {
        uint32_t capacity = grown_capacity(first_capacity, count);
        if (capacity == 0) return false;
        auto* data = static_cast<uint8_t*>(std::malloc(capacity));
        if (data == nullptr) return false;
        buffer->data = data;
        buffer->capacity = static_cast<int32_t>(capacity);
        buffer->size = 0;
    } else {
        uint64_t needed = static_cast<uint64_t>(static_cast<uint32_t>(buffer->size)) + count;
        if (static_cast<uint32_t>(buffer->capacity) < needed) {
            uint32_t capacity = grown_capacity(static_cast<uint32_t>(buffer->capacity), needed);
            if (capacity == 0) return false;
            auto* data = static_cast<uint8_t*>(std::realloc(buffer->data, capacity));
            // The old block survives a failed realloc, and data still points to it.
            if (data == nullptr) return false;
            buffer->data = data;
            buffer->capacity = static_cast<int32_t>(capacity);
        }
    }
    if (count > 0) std::memcpy(buffer->data + buffer->size, source, count);
    buffer->size += static_cast<int32_t>(count);
    return true;
}

void free_byte_buffer(ByteBuffer* buffer) {
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->capacity = 0;
    buffer->size = 0;
}
