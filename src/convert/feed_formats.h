// The six feed formats a converter reads: one little-endian sample at an address that
// need not be aligned. Integer formats load their signed value (8-bit unsigned input is
// centred on its silence code 128); float formats load the float itself.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "feed samples are little-endian and are loaded as host integers");

struct FeedU8 {
    using Sample = int32_t;
    static constexpr bool is_float = false;
    static constexpr int bits = 8;
    static Sample load(const uint8_t* p) { return int32_t{p[0]} - 128; }
};

struct FeedS16 {
    using Sample = int32_t;
    static constexpr bool is_float = false;
    static constexpr int bits = 16;
    static Sample load(const uint8_t* p) {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
};

struct FeedS24 {
    using Sample = int32_t;
    static constexpr bool is_float = false;
    static constexpr int bits = 24;
    static Sample load(const uint8_t* p) {
        uint16_t low;
        std::memcpy(&low, p, sizeof low);
        int32_t high = static_cast<int8_t>(p[2]);  // carries the sign
        return high * 65536 + low;
    }
};

struct FeedS32 {
    using Sample = int32_t;
    static constexpr bool is_float = false;
    static constexpr int bits = 32;
    static Sample load(const uint8_t* p) {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
};

struct FeedF32 {
    using Sample = float;
    static constexpr bool is_float = true;
    static constexpr int bits = 32;
    static Sample load(const uint8_t* p) {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
};

struct FeedF64 {
    using Sample = double;
    static constexpr bool is_float = true;
    static constexpr int bits = 64;
    static Sample load(const uint8_t* p) {
        double v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
};
