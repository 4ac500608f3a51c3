/*
 * Allocates zeroed arrays through one shared helper that takes the element size, and frees them
 * with the matching aligned delete.
 */
#include "resample/aligned_arrays.h"

#include <cstring>
#include <new>

namespace {

constexpr std::align_val_t alignment{64};

void* allocate_zeroed(int64_t count, int64_t element_bytes) {
    // Dividing avoids overflow in the product: for 8-byte elements the largest count is INT64_MAX
    // / 8.
    if (count < 0 || count > INT64_MAX / element_bytes) return nullptr;
    // One element at least, so that an empty array is still a distinct, freeable address.
    size_t bytes = static_cast<size_t>(count > 0 ? count * element_bytes : element_bytes);
    void* array = ::operator new(bytes, alignment, std::nothrow);
    if (array != nullptr) std::memset(array, 0, bytes);
    return array;
}

}  // namespace

double* allocate_doubles(int64_t count) {
    return static_cast<double*>(allocate_zeroed(count, sizeof(double)));
}

int32_t* allocate_int32s(int64_t count) {
    return static_cast<int32_t*>(allocate_zeroed(count, sizeof(int32_t)));
}

void free_aligned(void* array) {
    // Memory from the aligned operator new must be released with the same alignment, not with
    // plain delete or free.
    if (array != nullptr) ::operator delete(array, alignment);
}
