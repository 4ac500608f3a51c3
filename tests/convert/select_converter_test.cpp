/*
 * Checks which converter select_converter returns for a sample type and feed format, and the size
 * bytes_per_sample_of gives for a type. Converters are only compared as pointers here and never
 * run. The tests cross the supported types with the feed formats, then move one argument at a time
 * out of range and expect null. Sizes are checked over a span of type numbers, with zero for those
 * not supported.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>

#include "asio/asio.h"
#include "convert/sample_types.h"
#include "convert/select_converter.h"
#include "converter_fixture.h"

namespace {

const int32_t supported_types[] = {
    ASIOSTInt16MSB,   ASIOSTInt24MSB,   ASIOSTInt32MSB,   ASIOSTFloat32MSB, ASIOSTFloat64MSB,
    ASIOSTInt32MSB16, ASIOSTInt32MSB24, ASIOSTInt16LSB,   ASIOSTInt24LSB,   ASIOSTInt32LSB,
    ASIOSTFloat32LSB, ASIOSTFloat64LSB, ASIOSTInt32LSB16, ASIOSTInt32LSB24,
};

TEST(SelectConverter, EachPairOfTheTablesHasItsOwnConverter) {
    // Collecting the pointers in a set shows whether two pairs share a converter, as a repeated
    // pointer does not make the set grow.
    std::set<SampleConverter> seen;
    for (int32_t type : supported_types) {
        for (FeedFormat format : all_feed_formats) {
            SampleConverter converter = select_converter(type, format.feed_bits, format.feed_is_float);
            EXPECT_NE(converter, nullptr) << "type " << type << ", feed bits " << format.feed_bits;
            seen.insert(converter);
        }
    }
    // A missing converter is already reported above, and removing null keeps it from counting as a
    // distinct one.
    seen.erase(nullptr);
    // 14 sample types times 6 feed formats.
    EXPECT_EQ(seen.size(), 84u);
}

TEST(SelectConverter, FloatFlagMattersOnlyForThirtyTwoBits) {
    for (int32_t type : supported_types) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        for (int32_t bits : {8, 16, 24, 64}) {
            // For these widths the flag must be ignored altogether, so even values other than 0
            // and 1 lead to the same converter.
            SampleConverter plain = select_converter(type, bits, 0);
            for (int32_t flag : {1, 2, -1, 255}) {
                EXPECT_EQ(select_converter(type, bits, flag), plain) << "bits " << bits << ", flag " << flag;
            }
        }
        EXPECT_NE(select_converter(type, 32, 0), select_converter(type, 32, 1));
        // At 32 bits the flag decides between integer and float, so a value that is neither 0 nor
        // 1 has no converter.
        for (int32_t flag : {2, -1, 255}) {
            EXPECT_EQ(select_converter(type, 32, flag), nullptr) << "flag " << flag;
        }
    }
}

TEST(SelectConverter, NoneOutsideTheTables) {
    for (int32_t type : supported_types) {
        for (int32_t bits : {0, 1, 4, 12, 20, 40, 48, -8, -32, -64, 128}) {
            for (int32_t flag : {0, 1}) {
                EXPECT_EQ(select_converter(type, bits, flag), nullptr) << "type " << type << ", bits " << bits;
            }
        }
    }
    for (int32_t type : {ASIOSTInt32MSB18, ASIOSTInt32MSB20, ASIOSTInt32LSB18, ASIOSTInt32LSB20, 5, 6, 7, 12, 15,
                         21, 23, 28, 32, 100, -1, INT32_MIN, INT32_MAX}) {
        for (FeedFormat format : all_feed_formats) {
            EXPECT_EQ(select_converter(type, format.feed_bits, format.feed_is_float), nullptr)
                << "type " << type << ", feed bits " << format.feed_bits;
        }
    }
}

TEST(SampleTypes, BytesPerSample) {
    const std::map<int32_t, int32_t> supported = {
        {ASIOSTInt16MSB, 2},   {ASIOSTInt16LSB, 2},   {ASIOSTInt24MSB, 3},   {ASIOSTInt24LSB, 3},
        {ASIOSTInt32MSB, 4},   {ASIOSTFloat32MSB, 4}, {ASIOSTInt32MSB16, 4}, {ASIOSTInt32MSB24, 4},
        {ASIOSTInt32LSB, 4},   {ASIOSTFloat32LSB, 4}, {ASIOSTInt32LSB16, 4}, {ASIOSTInt32LSB24, 4},
        {ASIOSTFloat64MSB, 8}, {ASIOSTFloat64LSB, 8},
    };
    // Walks the supported types together with the numbers between and around them, so a gap that
    // wrongly gets a size is found.
    for (int32_t type = -2; type <= 40; ++type) {
        auto found = supported.find(type);
        EXPECT_EQ(bytes_per_sample_of(type), found == supported.end() ? 0 : found->second) << "type " << type;
    }
    EXPECT_EQ(bytes_per_sample_of(INT32_MAX), 0);
    EXPECT_EQ(bytes_per_sample_of(INT32_MIN), 0);
}

}  // namespace
