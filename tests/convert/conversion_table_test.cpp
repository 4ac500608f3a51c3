// The conversion table cell by cell, on the inputs that decide each cell, with the exact
// bytes every LSB type stores. The MSB types are covered by the twin property in
// converter_properties_test.cpp and by the byte-order cases at the end.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "asio/asio.h"
#include "convert/sample_types.h"
#include "convert/select_converter.h"
#include "converter_fixture.h"

namespace {

// An infinite input must end at the limit of its own sign: the integer cells expect the lowest or
// highest value of the width, the float cells -1.0 or 1.0.
constexpr float inf_f = std::numeric_limits<float>::infinity();
constexpr double inf_d = std::numeric_limits<double>::infinity();

// The table's rows: the value a device type holds, and the LSB types that hold it.
enum class Stored { int16, int24, int32, float32, float64 };

// The 16-bit and 24-bit rows each have two types, one that packs the value into two or three bytes
// and one that holds it in the low end of a four-byte container. Both must store the same number,
// so one table cell is run once for each type listed here.
std::vector<int32_t> lsb_types_of(Stored stored) {
    switch (stored) {
    case Stored::int16:
        return {ASIOSTInt16LSB, ASIOSTInt32LSB16};
    case Stored::int24:
        return {ASIOSTInt24LSB, ASIOSTInt32LSB24};
    case Stored::int32:
        return {ASIOSTInt32LSB};
    case Stored::float32:
        return {ASIOSTFloat32LSB};
    case Stored::float64:
        return {ASIOSTFloat64LSB};
    }
    // The switch names every enumerator, so this is reached only for a value outside the enum. An
    // empty list makes the table test run nothing for such a case, without a failure, so a new
    // enumerator needs its own case above.
    return {};
}

// The expected stored value as bits: an integer sign-extended to 64 bits (so a container
// wider than the value repeats the sign), or a float's bit pattern.
struct Expected {
    // The test compares as many low bytes of this as the type stores. For example value(-256) is
    // 0xFFFFFFFFFFFFFF00, which gives 00 FF for ASIOSTInt16LSB and 00 FF FF FF for
    // ASIOSTInt32LSB16.
    uint64_t bits;
};
// The conversion to unsigned works modulo 2^64, so a negative value keeps its two's complement
// bits and its upper bytes are all FF.
Expected value(int64_t v) { return {static_cast<uint64_t>(v)}; }
// The pattern lands in the low four bytes and the upper four stay zero, which is enough because a
// binary32 slot is four bytes. Comparing patterns tells -0.0f (0x80000000) from 0.0f (0), which
// comparing floats would not.
Expected value_f(float v) { return {std::bit_cast<uint32_t>(v)}; }
// All eight bytes count here, so a quotient that is off in its last bit fails the cell.
Expected value_d(double v) { return {std::bit_cast<uint64_t>(v)}; }
// For results easier to give as a pattern than as a literal, such as the smallest subnormal, which
// must pass through without being flushed to zero.
Expected same_bits(uint64_t bits) { return {bits}; }

struct TableCase {
    FeedSample input;
    // Selects the types to run through lsb_types_of, and so also how many bytes of the expected
    // bits are compared.
    Stored stored;
    Expected expected;
    int line;  // of the case in this file, for the failure message
};

// __builtin_LINE, not std::source_location: clang before 15 cannot build libstdc++'s.
TableCase cell(FeedSample input, Stored stored, Expected expected, int line = __builtin_LINE()) {
    // The default argument is evaluated where cell is called, so each row records its own line in
    // the table and not this one. The braces fill TableCase in member order, so reordering its
    // members means changing this line too.
    return {input, stored, expected, line};
}

constexpr Stored i16 = Stored::int16;
constexpr Stored i24 = Stored::int24;
constexpr Stored i32 = Stored::int32;
constexpr Stored f32 = Stored::float32;
constexpr Stored f64 = Stored::float64;

// Integers widen by a power of two after an 8-bit feed has lost its offset of 128: 129 becomes 1 *
// 256 = 256 in 16 bits. Narrowing rounds half to even and then clamps. Floats are multiplied by
// the highest value of the width, so -1.0 gives -32767 and only inputs further out, such as -1.5,
// reach -32768. Integers to float divide by that same highest value, so 129 gives 1/127 and 0
// gives -128/127, limited to -1.0. NaN gives zero everywhere.
const TableCase table_cases[] = {
    // 16-bit values (ASIOSTInt16LSB, ASIOSTInt32LSB16).
    cell(feed_u8(128), i16, value(0)),
    cell(feed_u8(0), i16, value(-32768)),
    cell(feed_u8(255), i16, value(32512)),
    cell(feed_u8(129), i16, value(256)),
    cell(feed_u8(127), i16, value(-256)),
    cell(feed_s16(0), i16, value(0)),
    cell(feed_s16(32767), i16, value(32767)),
    cell(feed_s16(-32768), i16, value(-32768)),
    cell(feed_s16(1), i16, value(1)),
    cell(feed_s16(-1), i16, value(-1)),
    cell(feed_s24(128), i16, value(0)),  // half a step: tie to even 0
    cell(feed_s24(384), i16, value(2)),  // 1.5 steps: tie to even 2
    cell(feed_s24(-128), i16, value(0)),
    cell(feed_s24(-384), i16, value(-2)),
    cell(feed_s24(640), i16, value(2)),
    cell(feed_s24(129), i16, value(1)),
    cell(feed_s24(127), i16, value(0)),
    cell(feed_s24(8388480), i16, value(32767)),  // rounds to 32768, clamped
    cell(feed_s24(8388607), i16, value(32767)),
    cell(feed_s24(-8388480), i16, value(-32768)),
    cell(feed_s24(-8388608), i16, value(-32768)),
    cell(feed_s32(32768), i16, value(0)),
    cell(feed_s32(98304), i16, value(2)),
    cell(feed_s32(-32768), i16, value(0)),
    cell(feed_s32(-98304), i16, value(-2)),
    cell(feed_s32(32769), i16, value(1)),
    cell(feed_s32(65536), i16, value(1)),
    cell(feed_s32(max32), i16, value(32767)),
    cell(feed_s32(min32), i16, value(-32768)),
    cell(feed_f32(0.0f), i16, value(0)),
    cell(feed_f32(-0.0f), i16, value(0)),
    cell(feed_f32(1.0f), i16, value(32767)),
    cell(feed_f32(-1.0f), i16, value(-32767)),
    cell(feed_f32(0.5f), i16, value(16384)),  // 16383.5
    cell(feed_f32(-0.5f), i16, value(-16384)),
    cell(feed_f32(1.5f), i16, value(32767)),
    cell(feed_f32(-1.5f), i16, value(-32768)),
    cell(feed_f32(100000.0f), i16, value(32767)),
    cell(feed_f32(-100000.0f), i16, value(-32768)),
    cell(feed_f32(inf_f), i16, value(32767)),
    cell(feed_f32(-inf_f), i16, value(-32768)),
    cell(feed_f32_bits(0x7FC00000), i16, value(0)),
    cell(feed_f32_bits(0xFFC00001), i16, value(0)),
    cell(feed_f64(1.0), i16, value(32767)),
    cell(feed_f64(-1.0), i16, value(-32767)),
    cell(feed_f64(1.5), i16, value(32767)),
    cell(feed_f64(-1.5), i16, value(-32768)),
    cell(feed_f64(1e300), i16, value(32767)),
    cell(feed_f64(-inf_d), i16, value(-32768)),
    cell(feed_f64_bits(0x7FF8000000000000), i16, value(0)),
    // x x 32767 rounds to exactly 128.5 in binary64 although the exact product is a
    // little more: rounding the product first gives the even 128.
    cell(feed_f64(0x1.0102020404081p-8), i16, value(128)),
    cell(feed_f64(-0x1.0102020404081p-8), i16, value(-128)),

    // 24-bit values (ASIOSTInt24LSB, ASIOSTInt32LSB24).
    cell(feed_u8(128), i24, value(0)),
    cell(feed_u8(0), i24, value(-8388608)),
    cell(feed_u8(255), i24, value(8323072)),
    cell(feed_s16(-32768), i24, value(-8388608)),
    cell(feed_s16(32767), i24, value(8388352)),
    cell(feed_s16(1), i24, value(256)),
    cell(feed_s16(-1), i24, value(-256)),
    cell(feed_s24(0), i24, value(0)),
    cell(feed_s24(8388607), i24, value(8388607)),
    cell(feed_s24(-8388608), i24, value(-8388608)),
    cell(feed_s24(-1), i24, value(-1)),
    cell(feed_s24(0x123456), i24, value(0x123456)),
    cell(feed_s32(128), i24, value(0)),
    cell(feed_s32(384), i24, value(2)),
    cell(feed_s32(-128), i24, value(0)),
    cell(feed_s32(-384), i24, value(-2)),
    cell(feed_s32(256), i24, value(1)),
    cell(feed_s32(-256), i24, value(-1)),
    cell(feed_s32(2147483520), i24, value(8388607)),  // tie to 8388608, clamped
    cell(feed_s32(max32), i24, value(8388607)),
    cell(feed_s32(min32), i24, value(-8388608)),
    cell(feed_f32(1.0f), i24, value(8388607)),
    cell(feed_f32(-1.0f), i24, value(-8388607)),
    cell(feed_f32(0.5f), i24, value(4194304)),  // 4194303.5
    cell(feed_f32(1.5f), i24, value(8388607)),
    cell(feed_f32(-1.5f), i24, value(-8388608)),
    cell(feed_f32(100000.0f), i24, value(8388607)),
    cell(feed_f32_bits(0x7FC00000), i24, value(0)),
    cell(feed_f64(1.0), i24, value(8388607)),
    cell(feed_f64(-1.0), i24, value(-8388607)),
    cell(feed_f64(1e30), i24, value(8388607)),
    cell(feed_f64(-1e30), i24, value(-8388608)),
    cell(feed_f64_bits(0xFFF8000000000000), i24, value(0)),
    cell(feed_f64(0x1.0200020400041p-17), i24, value(64)),  // product rounds to 64.5
    cell(feed_f64(-0x1.0200020400041p-17), i24, value(-64)),

    // 32-bit values (ASIOSTInt32LSB).
    cell(feed_u8(128), i32, value(0)),
    cell(feed_u8(0), i32, value(min32)),
    cell(feed_u8(255), i32, value(2130706432)),
    cell(feed_u8(129), i32, value(16777216)),
    cell(feed_s16(-32768), i32, value(min32)),
    cell(feed_s16(32767), i32, value(2147418112)),
    cell(feed_s16(1), i32, value(65536)),
    cell(feed_s16(-1), i32, value(-65536)),
    cell(feed_s24(-8388608), i32, value(min32)),
    cell(feed_s24(8388607), i32, value(2147483392)),
    cell(feed_s24(-1), i32, value(-256)),
    cell(feed_s32(min32), i32, value(min32)),
    cell(feed_s32(max32), i32, value(max32)),
    cell(feed_s32(-1), i32, value(-1)),
    cell(feed_s32(0x12345678), i32, value(0x12345678)),
    cell(feed_f32(1.0f), i32, value(max32)),
    cell(feed_f32(-1.0f), i32, value(-max32)),
    cell(feed_f32(0.5f), i32, value(1073741824)),  // 1073741823.5
    cell(feed_f32(1.5f), i32, value(max32)),
    cell(feed_f32(-1.5f), i32, value(min32)),
    cell(feed_f32(inf_f), i32, value(max32)),
    cell(feed_f32(-inf_f), i32, value(min32)),
    cell(feed_f32_bits(0x7FC00000), i32, value(0)),
    cell(feed_f64(1.0), i32, value(max32)),
    cell(feed_f64(-1.0), i32, value(-max32)),
    cell(feed_f64(1.0000001), i32, value(max32)),
    cell(feed_f64(-1.0000001), i32, value(min32)),
    cell(feed_f64_bits(0x7FF0000000000001), i32, value(0)),
    cell(feed_f64(0x1.132d8fd2265b2p-4), i32, value(144272510)),  // product rounds to .5
    cell(feed_f64(-0x1.132d8fd2265b2p-4), i32, value(-144272510)),

    // binary32 (ASIOSTFloat32LSB): integers divided by full scale, then limited.
    cell(feed_u8(128), f32, value_f(0.0f)),
    cell(feed_u8(0), f32, value_f(-1.0f)),  // -128/127, limited
    cell(feed_u8(1), f32, value_f(-1.0f)),
    cell(feed_u8(255), f32, value_f(1.0f)),
    cell(feed_u8(129), f32, value_f(0x1.020408p-7f)),
    cell(feed_u8(127), f32, value_f(-0x1.020408p-7f)),
    cell(feed_s16(0), f32, value_f(0.0f)),
    cell(feed_s16(-32768), f32, value_f(-1.0f)),
    cell(feed_s16(32767), f32, value_f(1.0f)),
    cell(feed_s16(1), f32, value_f(0x1.0002p-15f)),
    cell(feed_s16(12345), f32, value_f(0x1.81cb04p-2f)),
    cell(feed_s24(-8388608), f32, value_f(-1.0f)),
    cell(feed_s24(8388607), f32, value_f(1.0f)),
    cell(feed_s24(1), f32, value_f(0x1.000002p-23f)),
    cell(feed_s24(1193046), f32, value_f(0x1.234562p-3f)),
    cell(feed_s32(min32), f32, value_f(-1.0f)),
    cell(feed_s32(max32), f32, value_f(1.0f)),
    cell(feed_s32(1), f32, value_f(0x1p-31f)),
    cell(feed_s32(305419896), f32, value_f(0x1.234568p-3f)),
    // Dividing in binary64 and then rounding gives 1.0; dividing binary32 operands
    // would give the float below 1.0.
    cell(feed_s32(2147483583), f32, value_f(1.0f)),
    cell(feed_f32(1.5f), f32, value_f(1.0f)),
    cell(feed_f32(-1.0000001f), f32, value_f(-1.0f)),
    cell(feed_f32(0.3f), f32, value_f(0.3f)),
    cell(feed_f32(-0.0f), f32, value_f(-0.0f)),
    cell(feed_f32(inf_f), f32, value_f(1.0f)),
    cell(feed_f32(-inf_f), f32, value_f(-1.0f)),
    cell(feed_f32_bits(0x00000001), f32, same_bits(0x00000001)),  // smallest subnormal
    cell(feed_f32_bits(0x7FC12345), f32, value_f(0.0f)),  // NaN: silence, whatever its sign
    cell(feed_f32_bits(0xFFC00001), f32, value_f(0.0f)),
    cell(feed_f64(0.1), f32, value_f(0x1.99999ap-4f)),
    cell(feed_f64(1.5), f32, value_f(1.0f)),
    cell(feed_f64(-1.0000001), f32, value_f(-1.0f)),
    cell(feed_f64(1e300), f32, value_f(1.0f)),  // binary32 infinity, limited
    cell(feed_f64(0.5 + 0x1p-25), f32, value_f(0.5f)),  // tie in binary32: to even
    cell(feed_f64(0.5 + 0x1p-25 + 0x1p-50), f32, value_f(0.5f + 0x1p-24f)),
    cell(feed_f64(-1e-50), f32, value_f(-0.0f)),
    cell(feed_f64_bits(0x7FF8000000000123), f32, value_f(0.0f)),

    // binary64 (ASIOSTFloat64LSB): the quotients are exact divisions, not products with
    // a reciprocal (the reciprocal gives a different last bit for these inputs).
    cell(feed_u8(128), f64, value_d(0.0)),
    cell(feed_u8(0), f64, value_d(-1.0)),
    cell(feed_u8(255), f64, value_d(1.0)),
    cell(feed_u8(145), f64, value_d(0x1.1224489122449p-3)),
    cell(feed_u8(129), f64, value_d(0x1.0204081020408p-7)),
    cell(feed_s16(-32768), f64, value_d(-1.0)),
    cell(feed_s16(32767), f64, value_d(1.0)),
    cell(feed_s16(257), f64, value_d(0x1.0102020404081p-7)),
    cell(feed_s16(1), f64, value_d(0x1.000200040008p-15)),
    cell(feed_s24(-8388608), f64, value_d(-1.0)),
    cell(feed_s24(8388607), f64, value_d(1.0)),
    cell(feed_s24(129), f64, value_d(0x1.0200020400041p-16)),
    cell(feed_s32(min32), f64, value_d(-1.0)),
    cell(feed_s32(max32), f64, value_d(1.0)),
    cell(feed_s32(305419896), f64, value_d(0x1.23456782468adp-3)),
    cell(feed_f32(0.1f), f64, value_d(0x1.99999ap-4)),
    cell(feed_f32(1.5f), f64, value_d(1.0)),
    cell(feed_f32(-inf_f), f64, value_d(-1.0)),
    cell(feed_f32_bits(0x7FC12345), f64, value_d(0.0)),
    cell(feed_f64(0x1.0000000000001p0), f64, value_d(1.0)),
    cell(feed_f64(-1.5), f64, value_d(-1.0)),
    cell(feed_f64(0.1), f64, value_d(0.1)),
    cell(feed_f64(-0.0), f64, value_d(-0.0)),
    cell(feed_f64_bits(0x0000000000000001), f64, same_bits(0x0000000000000001)),
    cell(feed_f64_bits(0x7FF8000000000123), f64, value_d(0.0)),
    cell(feed_f64_bits(0xFFF0000000000001), f64, value_d(0.0)),
};

// Each row is looked up, run and compared once per LSB type of its stored value. The lookup uses
// the feed's own bits and float flag, so a row exercises the same choice of converter that a
// client's format would lead to. Wrong bytes or a touched guard are reported and the loop goes on,
// so one run can list several bad cells.
TEST(ConversionTable, EveryCellStoresItsValueAndNothingElse) {
    for (const TableCase& c : table_cases) {
        for (int32_t type : lsb_types_of(c.stored)) {
            // Many rows differ only in their input, so the recorded line is what finds the failing
            // row, and the type tells which of its one or two layouts failed.
            SCOPED_TRACE(testing::Message() << "case at line " << c.line << ", sample type " << type);
            SampleConverter converter = select_converter(type, c.input.feed_bits, c.input.feed_is_float);
            // This has to be an ASSERT: run_converter calls the pointer without checking it, so a
            // null one must end the test here.
            ASSERT_NE(converter, nullptr);
            ConverterRun run = run_converter(converter, type, c.input);
            // Catches a converter that writes too many bytes, for instance four for a three-byte
            // type, even when the slot itself holds the right value.
            EXPECT_TRUE(run.rest_untouched);
            // The expected bits are cut to the size of the type, so a container's extra bytes are
            // compared as well. A 16-bit value of -2 in ASIOSTInt32LSB16 must be FE FF FF FF, and
            // a container filled with zeros above the value fails.
            EXPECT_EQ(run.stored, little_endian(c.expected.bits, bytes_per_sample_of(type)));
        }
    }
}

struct ByteCase {
    FeedSample input;
    int32_t sample_type;
    // In memory order, lowest address first. The length must equal the sample size of the type,
    // because whole vectors are compared.
    std::vector<uint8_t> stored;
};

// Here the expected bytes are written out by hand and do not come from little_endian, so the byte
// order of the MSB types is pinned down directly. The twin property compares MSB types only with
// LSB ones and would not notice a mistake that both share.
TEST(ConversionTable, ContainersAndByteOrders) {
    // Each row scales the value first and then lays it out. For -2 into ASIOSTInt32LSB24, the
    // 24-bit value is -2 * 256 = -512, or 0xFFFFFE00 once sign-extended to the container, stored
    // low byte first as 00 FE FF FF. For -1 into ASIOSTInt32MSB24, 0xFFFFFF00 is stored high byte
    // first as FF FF FF 00. A positive value leaves the container's upper bytes zero, as in 00 12
    // 34 56.
    const ByteCase cases[] = {
        {feed_s16(-1), ASIOSTInt32LSB16, {0xFF, 0xFF, 0xFF, 0xFF}},
        {feed_s16(-1), ASIOSTInt32MSB24, {0xFF, 0xFF, 0xFF, 0x00}},
        {feed_s16(-2), ASIOSTInt32LSB24, {0x00, 0xFE, 0xFF, 0xFF}},
        {feed_s16(0x1234), ASIOSTInt16LSB, {0x34, 0x12}},
        {feed_s16(0x1234), ASIOSTInt16MSB, {0x12, 0x34}},
        {feed_s16(0x1234), ASIOSTInt32MSB16, {0x00, 0x00, 0x12, 0x34}},
        {feed_s16(0x1234), ASIOSTInt32MSB, {0x12, 0x34, 0x00, 0x00}},
        {feed_s24(0x123456), ASIOSTInt24LSB, {0x56, 0x34, 0x12}},
        {feed_s24(0x123456), ASIOSTInt24MSB, {0x12, 0x34, 0x56}},
        {feed_s24(-0x123456), ASIOSTInt24MSB, {0xED, 0xCB, 0xAA}},
        {feed_s24(0x123456), ASIOSTInt32MSB24, {0x00, 0x12, 0x34, 0x56}},
        {feed_f32(1.0f), ASIOSTFloat32MSB, {0x3F, 0x80, 0x00, 0x00}},
        {feed_f64(1.0), ASIOSTFloat64MSB, {0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {feed_f64(-0.75), ASIOSTFloat64LSB, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE8, 0xBF}},
    };
    for (const ByteCase& c : cases) {
        // These rows carry no line number, so the type and the feed width together identify the
        // row that failed.
        SCOPED_TRACE(testing::Message() << "sample type " << c.sample_type << ", feed bits " << c.input.feed_bits);
        SampleConverter converter = select_converter(c.sample_type, c.input.feed_bits, c.input.feed_is_float);
        ASSERT_NE(converter, nullptr);
        ConverterRun run = run_converter(converter, c.sample_type, c.input);
        EXPECT_TRUE(run.rest_untouched);
        // Comparing vectors also compares their lengths, so a wrong sample size for the type shows
        // up here too.
        EXPECT_EQ(run.stored, c.stored);
    }
}

}  // namespace
