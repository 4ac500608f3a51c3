// Choosing the converter for one output channel.
#pragma once

#include <cstdint>

#include "convert/sample_converter.h"

// The converter from the feed format (feed_bits 8, 16, 24 or 64 whatever feed_is_float
// holds; 32 with feed_is_float 0 for integers, 1 for float) to the ASIO sample type, or
// nullptr when either is outside what the server converts.
SampleConverter select_converter(int32_t sample_type, int32_t feed_bits, int32_t feed_is_float);
