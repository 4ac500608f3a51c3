// Storing one device sample in the ASIO byte orders.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "device samples are stored from host integers");

// The value kinds a device sample type holds, whatever its container.
enum class StoredValue { int16, int24, int32, float32, float64 };

// Stores the low `Bytes` bytes of `bits` at `slot`: least significant byte first, or
// with the bytes of the whole container reversed for the MSB types.
template <int Bytes, bool MostSignificantFirst>
inline void store_sample(uint8_t* slot, uint64_t bits) {
    static_assert(Bytes == 2 || Bytes == 3 || Bytes == 4 || Bytes == 8);
    if constexpr (Bytes == 2) {
        uint16_t v = static_cast<uint16_t>(bits);
        if constexpr (MostSignificantFirst) v = __builtin_bswap16(v);
        std::memcpy(slot, &v, 2);
    } else if constexpr (Bytes == 3) {
        uint32_t v = static_cast<uint32_t>(bits);
        // Reversing all four bytes and dropping the (now lowest) top byte leaves bits
        // 16-23, 8-15, 0-7 in memory order.
        if constexpr (MostSignificantFirst) v = __builtin_bswap32(v) >> 8;
        std::memcpy(slot, &v, 3);
    } else if constexpr (Bytes == 4) {
        uint32_t v = static_cast<uint32_t>(bits);
        if constexpr (MostSignificantFirst) v = __builtin_bswap32(v);
        std::memcpy(slot, &v, 4);
    } else {
        uint64_t v = bits;
        if constexpr (MostSignificantFirst) v = __builtin_bswap64(v);
        std::memcpy(slot, &v, 8);
    }
}
