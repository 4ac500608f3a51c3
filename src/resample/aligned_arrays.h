// Zero-filled arrays on 64-byte boundaries for the converters' tables and work buffers: the
// vector loads of the FFT and the FIR stage then never split a cache line.
#pragma once

#include <cstdint>

// count elements, all zero; nullptr when the memory cannot be had or count is negative.
double* allocate_doubles(int64_t count);
int32_t* allocate_int32s(int64_t count);
// Frees an array of either kind; nullptr is ignored.
void free_aligned(void* array);
