// What the sim needs to know about ASIO sample types beyond their sizes (asio/sample_sizes.h):
// their little-endian twins, and how to read one sample as a full-scale value.
#pragma once

#include <cstdint>

#include "asio/asio.h"
#include "asio/sample_sizes.h"

bool sample_type_is_msb(ASIOSampleType type);
// The little-endian type holding the same values (the type itself when it is LSB).
ASIOSampleType sample_type_lsb_twin(ASIOSampleType type);
// One sample of an LSB type as a value from -1.0 to 1.0.
double sample_decode_lsb(ASIOSampleType lsb_type, const uint8_t* sample);
