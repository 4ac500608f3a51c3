/*
 * Sorts ASIO sample types by byte order and decodes single little-endian samples to doubles.
 * Integers are put together byte by byte, so the host's alignment and byte order do not matter to
 * them.
 */
#include "sample_types.h"

#include <cstring>

bool sample_type_is_msb(ASIOSampleType type) {
    // The big-endian codes lie in two separate blocks, hence two ranges.
    return (type >= ASIOSTInt16MSB && type <= ASIOSTFloat64MSB) ||
           (type >= ASIOSTInt32MSB16 && type <= ASIOSTInt32MSB24);
}

ASIOSampleType sample_type_lsb_twin(ASIOSampleType type) {
    // Every MSB code sits exactly 16 below its twin.
    return sample_type_is_msb(type) ? type + 16 : type;
}

namespace {

int32_t read_int32(const uint8_t* sample) {
    uint32_t bits = uint32_t(sample[0]) | uint32_t(sample[1]) << 8 | uint32_t(sample[2]) << 16 |
                    uint32_t(sample[3]) << 24;
    return static_cast<int32_t>(bits);
}

}  // namespace

double sample_decode_lsb(ASIOSampleType lsb_type, const uint8_t* sample) {
    switch (lsb_type) {
    // The bytes 00 80 make 0x8000, which the cast turns into -32768, so the result is -1.0.
    case ASIOSTInt16LSB: return int16_t(sample[0] | sample[1] << 8) / 32768.0;
    case ASIOSTInt24LSB: {
        // Placed in the top three bytes, the sign comes for free.
        uint32_t bits = uint32_t(sample[0]) << 8 | uint32_t(sample[1]) << 16 |
                        uint32_t(sample[2]) << 24;
        // The bytes 00 00 40 make 0x40000000, which gives 0.5.
        return static_cast<int32_t>(bits) / 2147483648.0;
    }
    case ASIOSTInt32LSB: return read_int32(sample) / 2147483648.0;
    // In these four the value sits in the low bits of a 32-bit word, so the divisor follows the
    // bit count: 2^15 for 16 bits, 2^23 for 24.
    case ASIOSTInt32LSB16: return read_int32(sample) / 32768.0;
    case ASIOSTInt32LSB18: return read_int32(sample) / 131072.0;
    case ASIOSTInt32LSB20: return read_int32(sample) / 524288.0;
    case ASIOSTInt32LSB24: return read_int32(sample) / 8388608.0;
    case ASIOSTFloat32LSB: {
        float value;
        // Copied because the sample may not be aligned for a float.
        std::memcpy(&value, sample, sizeof value);
        return value;
    }
    case ASIOSTFloat64LSB: {
        double value;
        std::memcpy(&value, sample, sizeof value);
        return value;
    }
    default: return 0.0;
    }
}
