// Sizes of the ASIO sample types the server can feed.
#pragma once

#include <cstdint>

// 2, 3, 4 or 8 for a supported ASIO sample type; 0 for any other type (the 18- and
// 20-bit types in 32-bit containers included).
int32_t bytes_per_sample_of(int32_t sample_type);
