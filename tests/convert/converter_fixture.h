// Running one converter the way the write path does, with the bytes around its slot
// watched, and building feed samples and expected stored bytes.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "convert/sample_converter.h"

// The 32-bit extremes the suite's cases are written with.
inline constexpr int32_t min32 = std::numeric_limits<int32_t>::min();
inline constexpr int32_t max32 = std::numeric_limits<int32_t>::max();

struct FeedSample {
    int32_t feed_bits;
    int32_t feed_is_float;
    std::vector<uint8_t> bytes;  // little-endian, as the client sends it
};

FeedSample feed_u8(int u);
FeedSample feed_s16(int32_t s);
FeedSample feed_s24(int32_t s);
FeedSample feed_s32(int32_t s);
FeedSample feed_f32(float x);
FeedSample feed_f32_bits(uint32_t bits);
FeedSample feed_f64(double x);
FeedSample feed_f64_bits(uint64_t bits);

// The six feed formats as (feed_bits, feed_is_float).
struct FeedFormat {
    int32_t feed_bits;
    int32_t feed_is_float;
};
inline constexpr FeedFormat all_feed_formats[] = {{8, 0}, {16, 0}, {24, 0}, {32, 0}, {32, 1}, {64, 0}};

// The low `count` bytes of `bits`, least significant first.
std::vector<uint8_t> little_endian(uint64_t bits, int count);

struct ConverterRun {
    std::vector<uint8_t> stored;  // the bytes of the slot converted into
    bool rest_untouched;          // every other byte of both rings kept its guard value
};

// Converts `feed` as a run of one frame into slot 2 of channel 1 of two rings of
// `sample_type`.
// The feed sample sits at an odd address and ends exactly where its heap block ends, so
// AddressSanitizer reports any read past it.
ConverterRun run_converter(SampleConverter converter, int32_t sample_type, const FeedSample& feed);
