// Properties over many random inputs: MSB types against their LSB twins, and the
// rounding conversions against the rounding functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "asio/asio.h"
#include "convert/rounding.h"
#include "convert/select_converter.h"
#include "converter_fixture.h"

namespace {

// Random feed samples: arbitrary bit patterns (for floats: every magnitude, infinities
// and NaNs too) and, for float formats, values around full scale.
std::vector<FeedSample> random_feed_samples(FeedFormat format, int count, std::mt19937_64& random) {
    // The range passes full scale on both sides, so about a fifth of these values have to be
    // limited while the rest test ordinary rounding.
    std::uniform_real_distribution<double> near_full_scale(-1.25, 1.25);
    std::vector<FeedSample> samples;
    for (int i = 0; i < count; ++i) {
        uint64_t bits = random();
        // A 64-bit feed is a float whatever its flag says, and all_feed_formats lists it with flag
        // 0, so testing the flag alone would miss it.
        bool is_float = format.feed_bits == 64 || format.feed_is_float == 1;
        FeedSample sample{format.feed_bits, format.feed_is_float, little_endian(bits, format.feed_bits / 8)};
        // Odd samples are replaced by values near full scale. Random bit patterns alone rarely
        // fall there, since their exponents spread over the whole range of the format.
        if (is_float && i % 2 == 1) {
            double x = near_full_scale(random);
            sample = format.feed_bits == 64 ? feed_f64(x) : feed_f32(static_cast<float>(x));
        }
        samples.push_back(sample);
    }
    return samples;
}

// Joins the bytes low first, then moves the sign bit up to bit 63 and shifts back down, which
// copies the sign into the upper bits. The bytes 00 FF give 0xFF00, and with 48 unused bits the
// result is -256. Needs one to eight bytes, since an empty vector would shift by 64.
int64_t stored_integer(const std::vector<uint8_t>& bytes) {
    uint64_t bits = 0;
    for (size_t i = 0; i < bytes.size(); ++i) bits |= uint64_t{bytes[i]} << (8 * i);
    int unused = 64 - 8 * static_cast<int>(bytes.size());
    return static_cast<int64_t>(bits << unused) >> unused;
}

TEST(ConverterProperties, EveryMsbTypeStoresTheByteReversedImageOfItsTwin) {
    const int32_t twins[][2] = {
        {ASIOSTInt16LSB, ASIOSTInt16MSB},     {ASIOSTInt24LSB, ASIOSTInt24MSB},
        {ASIOSTInt32LSB, ASIOSTInt32MSB},     {ASIOSTFloat32LSB, ASIOSTFloat32MSB},
        {ASIOSTFloat64LSB, ASIOSTFloat64MSB}, {ASIOSTInt32LSB16, ASIOSTInt32MSB16},
        {ASIOSTInt32LSB24, ASIOSTInt32MSB24},
    };
    // A fixed seed repeats the same sequence of samples on each run, so a failure can be
    // reproduced.
    std::mt19937_64 random(20240611);
    for (const auto& twin : twins) {
        for (FeedFormat format : all_feed_formats) {
            SCOPED_TRACE(testing::Message() << "types " << twin[0] << "/" << twin[1] << ", feed bits "
                                            << format.feed_bits << " float " << format.feed_is_float);
            SampleConverter lsb = select_converter(twin[0], format.feed_bits, format.feed_is_float);
            SampleConverter msb = select_converter(twin[1], format.feed_bits, format.feed_is_float);
            ASSERT_NE(lsb, nullptr);
            ASSERT_NE(msb, nullptr);
            for (const FeedSample& sample : random_feed_samples(format, 400, random)) {
                ConverterRun lsb_run = run_converter(lsb, twin[0], sample);
                ConverterRun msb_run = run_converter(msb, twin[1], sample);
                ASSERT_TRUE(msb_run.rest_untouched);
                // The whole slot is reversed, container bytes included: FE FF FF FF from
                // ASIOSTInt32LSB16 must appear as FF FF FF FE in ASIOSTInt32MSB16.
                std::vector<uint8_t> reversed(lsb_run.stored.rbegin(), lsb_run.stored.rend());
                ASSERT_EQ(msb_run.stored, reversed);
            }
        }
    }
}

// Each conversion that rounds, with the value it must store computed from the rounding
// functions as the table states it.
struct RoundingCell {
    FeedFormat format;
    int32_t sample_type;
    // The range of the stored integer, both ends included. The low end is one step beyond the
    // negated scale factor, so -1.0 gives -32767 while -1.25 is clamped to -32768.
    int64_t low, high;
    // A plain function pointer, so the lambdas cannot capture. Its return type must match exactly,
    // which is why those that call round_half_even_32 spell out int64_t.
    int64_t (*expected)(const FeedSample&);
};

// Widening binary32 to binary64 is exact, so the products in the cells below are computed in
// binary64 for both float formats.
double float_feed_value(const FeedSample& sample) {
    uint64_t bits = 0;
    for (size_t i = 0; i < sample.bytes.size(); ++i) bits |= uint64_t{sample.bytes[i]} << (8 * i);
    if (sample.feed_bits == 32) return std::bit_cast<float>(static_cast<uint32_t>(bits));
    return std::bit_cast<double>(bits);
}

// Reads the sample as signed, which suits the 24-bit and 32-bit feeds used below but not 8-bit
// ones, whose zero is 128.
int64_t integer_feed_value(const FeedSample& sample) { return stored_integer(sample.bytes); }

TEST(ConverterProperties, RoundingConversionsAgreeWithTheRoundingFunctions) {
    // Float feeds are multiplied by the highest value of the target, integer feeds by a power of
    // two, which is exact. A 24-bit 384 becomes 384 / 256 = 1.5 and rounds to 2.
    const RoundingCell cells[] = {
        {{32, 1}, ASIOSTInt16LSB, -32768, 32767, [](const FeedSample& s) -> int64_t { return round_half_even_32(float_feed_value(s) * 32767); }},
        {{64, 0}, ASIOSTInt16LSB, -32768, 32767, [](const FeedSample& s) -> int64_t { return round_half_even_32(float_feed_value(s) * 32767); }},
        {{32, 1}, ASIOSTInt24LSB, -8388608, 8388607, [](const FeedSample& s) { return round_half_even_64(float_feed_value(s) * 8388607); }},
        {{64, 0}, ASIOSTInt24LSB, -8388608, 8388607, [](const FeedSample& s) { return round_half_even_64(float_feed_value(s) * 8388607); }},
        {{32, 1}, ASIOSTInt32LSB, INT32_MIN, INT32_MAX, [](const FeedSample& s) { return round_half_even_64(float_feed_value(s) * 2147483647); }},
        {{64, 0}, ASIOSTInt32LSB, INT32_MIN, INT32_MAX, [](const FeedSample& s) { return round_half_even_64(float_feed_value(s) * 2147483647); }},
        {{24, 0}, ASIOSTInt16LSB, -32768, 32767, [](const FeedSample& s) -> int64_t { return round_half_even_32(integer_feed_value(s) * 0x1p-8); }},
        {{32, 0}, ASIOSTInt16LSB, -32768, 32767, [](const FeedSample& s) -> int64_t { return round_half_even_32(integer_feed_value(s) * 0x1p-16); }},
        {{32, 0}, ASIOSTInt24LSB, -8388608, 8388607, [](const FeedSample& s) { return round_half_even_64(integer_feed_value(s) * 0x1p-8); }},
    };
    std::mt19937_64 random(7);
    for (const RoundingCell& cell : cells) {
        SCOPED_TRACE(testing::Message() << "type " << cell.sample_type << ", feed bits " << cell.format.feed_bits
                                        << " float " << cell.format.feed_is_float);
        SampleConverter converter = select_converter(cell.sample_type, cell.format.feed_bits, cell.format.feed_is_float);
        ASSERT_NE(converter, nullptr);
        for (const FeedSample& sample : random_feed_samples(cell.format, 4000, random)) {
            // Clamping comes after rounding, because rounding can step past the range: 8388607 /
            // 256 is about 32767.996, rounds to 32768 and is stored as 32767.
            int64_t expected = std::clamp(cell.expected(sample), cell.low, cell.high);
            ASSERT_EQ(stored_integer(run_converter(converter, cell.sample_type, sample).stored), expected);
        }
    }
}

}  // namespace
