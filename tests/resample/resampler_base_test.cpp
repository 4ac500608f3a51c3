/*
 * Tests what surrounds the filters: the check of rate pairs, the presets, the growing byte buffer,
 * the loop that feeds blocks to a converter, and the decoding and encoding of samples.
 * BlockResampler stands in for a real converter; it does no filtering and only consumes blocks and
 * notes where they began. The tests set and read the public fields of the base class directly, so
 * they depend on its buffers and its discard count being counted in bytes and samples.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "resample/byte_buffer.h"
#include "resample/resampler_base.h"
#include "resample/resampler_presets.h"

namespace {

TEST(RatioSupported, Table) {
    struct Case {
        int32_t a, b;
        bool supported;
    };
    // In the notes, r is the lower rate divided by the greatest common divisor of both: 44100 /
    // 300 = 147 for the first row. The supported rows have an r of 1 or a multiple of 2 or 3,
    // while 1225 is 5 * 5 * 7 * 7. The common rate, the least common multiple, must also fit in an
    // int32_t.
    const Case cases[] = {
        {44100, 48000, true},   // r = 147, divisible by 3
        {48000, 44100, true},   // r = 147
        {22050, 44100, true},   // r = 1
        {44100, 32000, true},   // r = 320
        {8000, 11025, true},    // r = 320
        {44100, 47952, false},  // r = 1225
        {48000, 48000, true},
        {0, 48000, false},      // no rate
        {-44100, 48000, false},
        {99999, 100000, false},  // r = 99999 is divisible by 3, but the common rate overflows
        {44100, 47999, true},   // r = 44100; common rate 2116755900 still fits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ratio_supported(c.a, c.b), c.supported) << c.a << " to " << c.b;
    }
}

TEST(ResamplerPresets, Table) {
    struct Case {
        int32_t quality;
        double attenuation_db, max_transition_hz;
        int32_t base_filter_length;
    };
    const Case cases[] = {
        {0, 96, 8000, 1024}, {1, 120, 100, 16384}, {2, 170, 100, 16384}, {3, 170, 100, 65536},
        {4, 96, 8000, 1024}, {-1, 96, 8000, 1024},  // unknown qualities get preset 0
    };
    for (const Case& c : cases) {
        ResamplerPreset p = resampler_preset(c.quality);
        EXPECT_EQ(p.attenuation_db, c.attenuation_db) << c.quality;
        EXPECT_EQ(p.max_transition_hz, c.max_transition_hz) << c.quality;
        EXPECT_EQ(p.base_filter_length, c.base_filter_length) << c.quality;
        // An unknown quality still gets a usable preset, so this function is the way to tell it
        // from a real 0.
        EXPECT_EQ(resampler_quality_known(c.quality), c.quality >= 0 && c.quality <= 3);
    }
}

class ByteBufferTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so the buffer is freed however the test ends.
    void TearDown() override { free_byte_buffer(&buffer); }
    ByteBuffer buffer{nullptr, 0, 0};
};

// A null source is accepted when the count is 0, and the buffer is still allocated. An append of
// nothing therefore turns a null data pointer into a valid one.
TEST_F(ByteBufferTest, FirstAppendOfNothingAllocates1024Bytes) {
    EXPECT_TRUE(append_bytes(&buffer, nullptr, 0));
    EXPECT_NE(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 1024);
    EXPECT_EQ(buffer.size, 0);
}

// 3000 bytes need 1024 doubled twice, to 4096. Another 1096 fill that exactly without growing, and
// only the one byte after that doubles it to 8192. The contents are checked at the end, after the
// move to the larger block.
TEST_F(ByteBufferTest, GrowsByDoublingAndKeepsItsContents) {
    std::vector<uint8_t> first(3000);
    for (size_t i = 0; i < first.size(); i++) first[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(append_bytes(&buffer, first.data(), 3000));
    EXPECT_EQ(buffer.capacity, 4096);
    std::vector<uint8_t> rest(1096, 0xAB);
    ASSERT_TRUE(append_bytes(&buffer, rest.data(), 1096));
    EXPECT_EQ(buffer.capacity, 4096);  // exactly full
    uint8_t one = 0x5C;
    ASSERT_TRUE(append_bytes(&buffer, &one, 1));
    EXPECT_EQ(buffer.capacity, 8192);
    EXPECT_EQ(buffer.size, 4097);
    EXPECT_EQ(std::memcmp(buffer.data, first.data(), 3000), 0);
    EXPECT_EQ(buffer.data[3000], 0xAB);
    EXPECT_EQ(buffer.data[4096], 0x5C);
}

// With one byte held, INT32_MAX more would make 2^31, one past the range. Only one byte lies
// behind the source pointer, so the refusal has to come before any copying. A refused append
// leaves pointer, capacity and size as they were.
TEST_F(ByteBufferTest, RefusesToGrowPastTheInt32Range) {
    uint8_t byte = 1;
    ASSERT_TRUE(append_bytes(&buffer, &byte, 1));
    uint8_t* data = buffer.data;
    EXPECT_FALSE(append_bytes(&buffer, &byte, -1));  // read as unsigned: 4 GiB
    EXPECT_FALSE(append_bytes(&buffer, &byte, INT32_MAX));
    EXPECT_EQ(buffer.data, data);
    EXPECT_EQ(buffer.capacity, 1024);
    EXPECT_EQ(buffer.size, 1);
}

// A converter whose blocks are `block` bytes: consumes one block, or nothing.
class BlockResampler : public Resampler_base {
public:
    // Takes bits before the float flag, for input and then output, whereas the base constructor
    // wants both flags first. Rates and quality are fixed because these tests do not depend on
    // them.
    BlockResampler(int32_t block, int32_t bits, int32_t is_float, int32_t out_bits,
                   int32_t out_float, int32_t channels)
        : Resampler_base(44100, 48000, is_float, out_float, bits, out_bits, channels, 0),
          block(block) {}
    // The result is the number of bytes consumed, and 0 tells process_input that no whole block is
    // left. The finishing flag is ignored, so a short tail stays in the buffer even then.
    int32_t process(const uint8_t* data, int32_t available, bool) override {
        offsets.push_back(data - input_buffer.data);
        return available >= block ? block : 0;
    }
    int32_t block;
    std::vector<ptrdiff_t> offsets;  // where each call started, within input_buffer
};

// Each byte holds its own offset modulo 256, so a test can see where the remaining bytes came
// from. It returns void because ASSERT_TRUE needs that; a failure leaves only this helper.
void append_counting_bytes(Resampler_base& r, int32_t n) {
    std::vector<uint8_t> bytes(n);
    for (int32_t i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(append_bytes(&r.input_buffer, bytes.data(), n));
}

TEST(ProcessInput, ConsumingNothingLeavesTheInputUntouched) {
    BlockResampler r(100, 16, 0, 64, 1, 2);
    append_counting_bytes(r, 60);
    std::vector<uint8_t> before(r.input_buffer.data, r.input_buffer.data + 60);
    uint8_t* data = r.input_buffer.data;
    r.process_input(false);
    // With 60 bytes and blocks of 100 there is one attempt, at offset 0, and it ends the loop.
    EXPECT_EQ(r.offsets, std::vector<ptrdiff_t>{0});
    EXPECT_EQ(r.input_buffer.data, data);
    EXPECT_EQ(r.input_buffer.size, 60);
    EXPECT_EQ(std::vector<uint8_t>(r.input_buffer.data, r.input_buffer.data + 60), before);
}

TEST(ProcessInput, ConvertsEveryWholeBlockThenMovesTheTailOnce) {
    BlockResampler r(100, 16, 0, 64, 1, 2);
    append_counting_bytes(r, 250);
    r.process_input(false);
    // The rising offsets show that the data stays put between blocks; moving it after each one
    // would make every offset 0. The third call sees 50 bytes and takes none, and only then does
    // the tail move to the front.
    EXPECT_EQ(r.offsets, (std::vector<ptrdiff_t>{0, 100, 200}));
    ASSERT_EQ(r.input_buffer.size, 50);
    for (int32_t i = 0; i < 50; i++) ASSERT_EQ(r.input_buffer.data[i], 200 + i);
}

TEST(ProcessInput, ConsumingEverythingEmptiesTheBuffer) {
    BlockResampler r(100, 16, 0, 64, 1, 2);
    append_counting_bytes(r, 200);
    r.process_input(true);
    // No third call at offset 200: the loop also ends when nothing is left, not only when a block
    // is refused.
    EXPECT_EQ(r.offsets, (std::vector<ptrdiff_t>{0, 100}));
    EXPECT_EQ(r.input_buffer.size, 0);
}

TEST(ProcessInput, AnEmptyBufferRunsNoBlock) {
    BlockResampler r(100, 16, 0, 64, 1, 2);
    r.process_input(true);
    // Covers the second kind of empty: the first call met a null buffer, this append allocates one
    // with size 0.
    append_counting_bytes(r, 0);
    r.process_input(true);
    EXPECT_TRUE(r.offsets.empty());
}

TEST(ResamplerBase, ConstructionCopiesTheFormatAndThePreset) {
    // 24 bits is the input width that is no power of two, 3 bytes per sample. Both buffers stay
    // unallocated until first used.
    BlockResampler r(1, 24, 0, 64, 1, 6);
    EXPECT_EQ(r.input_sample_bytes, 3);
    EXPECT_EQ(r.output_sample_bytes, 8);
    EXPECT_EQ(r.channels, 6);
    EXPECT_EQ(r.input_rate, 44100);
    EXPECT_EQ(r.output_rate, 48000);
    EXPECT_EQ(r.attenuation_db, 96);
    EXPECT_EQ(r.max_transition_hz, 8000);
    EXPECT_EQ(r.base_filter_length, 1024);
    EXPECT_EQ(r.discard_samples, 0);
    EXPECT_EQ(r.input_buffer.data, nullptr);
    EXPECT_EQ(r.output_buffer.data, nullptr);
}

TEST(DecodeFrames, EveryInputFormat) {
    struct Case {
        int32_t is_float, bits;
        std::vector<uint8_t> bytes;
        double value;
    };
    // Integers are divided by their largest positive value, so full scale is exactly 1.0 and the
    // lowest code falls just below -1: -32768 / 32767 for 16 bits. 8-bit samples are unsigned with
    // 128 as zero. Wider ones are signed with the low byte first, so 01 02 03 reads as 0x030201.
    const Case cases[] = {
        {0, 8, {0x00}, -128.0 / 127},
        {0, 8, {0xFF}, 1.0},
        {0, 8, {0x80}, 0.0},
        {0, 16, {0x00, 0x80}, -32768.0 / 32767},
        {0, 16, {0xFF, 0x7F}, 1.0},
        {0, 16, {0x01, 0x00}, 1.0 / 32767},
        {0, 24, {0x00, 0x00, 0x80}, -8388608.0 / 8388607},  // -1.0000001192...
        {0, 24, {0xFF, 0xFF, 0x7F}, 1.0},
        {0, 24, {0x01, 0x02, 0x03}, 0x030201 / 8388607.0},
        {0, 32, {0x00, 0x00, 0x00, 0x80}, -2147483648.0 / 2147483647},
        {0, 32, {0xFF, 0xFF, 0xFF, 0x7F}, 1.0},
        {1, 32, {0x00, 0x00, 0xC0, 0x3F}, 1.5},
        {1, 64, {0, 0, 0, 0, 0, 0, 0xF8, 0xBF}, -1.5},
    };
    for (const Case& c : cases) {
        BlockResampler r(1, c.bits, c.is_float, 64, 1, 1);
        double out = 99;
        r.decode_frames(c.bytes.data(), 1, 0, &out, 1);
        EXPECT_EQ(out, c.value) << "float " << c.is_float << ", " << c.bits << " bits";
    }
}

TEST(DecodeFrames, WritesAfterTheFirstFrameAndZeroFillsToTheBlock) {
    BlockResampler r(1, 16, 0, 64, 1, 2);
    const uint8_t bytes[] = {0xFF, 0x7F, 0x01, 0x80};  // one frame: 1.0, -32767/32767
    std::vector<double> out(10, 99.0);
    // One frame goes in at frame 1, which is index 2 in stereo. The 3 is counted from there, so
    // indices 2 to 7 are written, the last four with zeros, and the 99s on both sides survive.
    r.decode_frames(bytes, 1, 1, out.data(), 3);
    EXPECT_EQ(out, (std::vector<double>{99, 99, 1.0, -1.0, 0, 0, 0, 0, 99, 99}));
}

// Samples of a format the decoder does not know come out as silence, never as stale data.
TEST(DecodeFrames, UnknownFormatsDecodeAsSilence) {
    BlockResampler r(1, 16, 1, 64, 1, 1);  // 16-bit floating point
    const uint8_t bytes[] = {0x00, 0x3C, 0x00, 0x3C};
    std::vector<double> out(3, 99.0);
    r.decode_frames(bytes, 2, 0, out.data(), 3);
    EXPECT_EQ(out, (std::vector<double>{0, 0, 0}));
}

// Every value is different, so a block copied from the wrong offset does not compare equal.
std::vector<double> ramp(int32_t n) {
    std::vector<double> v(n);
    for (int32_t i = 0; i < n; i++) v[i] = i * 0.001;
    return v;
}

TEST(EncodeFrames, DiscardSpansTheFirstBlockThenWholeBlocksFollow) {
    BlockResampler r(1, 16, 0, 64, 1, 2);
    // Counted in samples over all channels, not in frames: 340 of the 684 are dropped, which
    // leaves 344, or 172 stereo frames.
    r.discard_samples = 340;
    std::vector<double> block = ramp(684);  // 342 stereo frames
    r.encode_frames(342, block.data());
    EXPECT_EQ(r.discard_samples, 0);
    ASSERT_EQ(r.output_buffer.size, 344 * 8);  // 172 frames
    EXPECT_EQ(std::memcmp(r.output_buffer.data, block.data() + 340, 344 * 8), 0);
    r.encode_frames(342, block.data());
    ASSERT_EQ(r.output_buffer.size, (344 + 684) * 8);
    EXPECT_EQ(std::memcmp(r.output_buffer.data + 344 * 8, block.data(), 684 * 8), 0);
}

TEST(EncodeFrames, DiscardLongerThanABlockDropsItWhole) {
    for (int32_t bits : {64, 16}) {
        BlockResampler r(1, 16, 0, bits, bits == 64, 2);
        r.discard_samples = 1000;
        std::vector<double> block = ramp(684);
        r.encode_frames(342, block.data());
        // 1000 - 684 = 316 are still to be dropped after the first block. The second then yields
        // 684 - 316 = 368 samples, which is 2944 bytes at 64 bits and 736 at 16.
        EXPECT_EQ(r.discard_samples, 316) << bits;
        EXPECT_EQ(r.output_buffer.size, 0) << bits;
        r.encode_frames(342, block.data());
        EXPECT_EQ(r.output_buffer.size, 368 * bits / 8) << bits;
    }
}

TEST(EncodeFrames, EveryOutputFormat) {
    struct Case {
        int32_t is_float, bits;
        double value;
        std::vector<uint8_t> bytes;
    };
    // Integer output is the value times the largest positive code, rounded with ties to even and
    // then limited to the range. 8-bit output adds 128 afterwards, so -1.0 becomes -127 + 128 = 1
    // and 5.0 stops at 255.
    const Case cases[] = {
        {0, 16, 0.5, {0x00, 0x40}},     // 16383.5 goes to the even 16384
        {0, 16, 2.0, {0xFF, 0x7F}},     // saturates at 32767
        {0, 16, -2.0, {0x00, 0x80}},    // and at -32768
        {0, 16, -1e300, {0x00, 0x80}},  // beyond the 64-bit range too
        {0, 8, 0.0, {0x80}},
        {0, 8, -1.0, {0x01}},
        {0, 8, 5.0, {0xFF}},
        {0, 24, 1.0, {0xFF, 0xFF, 0x7F}},
        {0, 24, -2.0, {0x00, 0x00, 0x80}},
        {0, 24, 3.0 / 8388607, {0x03, 0x00, 0x00}},
        {0, 32, 1.0, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0, 32, 1e300, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0, 32, -1.0 / 2147483647, {0xFF, 0xFF, 0xFF, 0xFF}},
        {1, 32, 2.0, {0x00, 0x00, 0x00, 0x40}},  // no limiting
        {1, 32, 0.1, {0xCD, 0xCC, 0xCC, 0x3D}},  // rounded to binary32
    };
    for (const Case& c : cases) {
        BlockResampler r(1, 16, 0, c.bits, c.is_float, 1);
        r.encode_frames(1, &c.value);
        // Stops here on a wrong size, since the next check reads that many bytes from the buffer.
        ASSERT_EQ(r.output_buffer.size, static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(std::vector<uint8_t>(r.output_buffer.data, r.output_buffer.data + c.bytes.size()),
                  c.bytes)
            << "float " << c.is_float << ", " << c.bits << " bits, " << c.value;
    }
}

// The sample-by-sample path stages in chunks: a long block must still come out whole.
TEST(EncodeFrames, LongBlocksInEveryFormat) {
    for (int32_t bits : {8, 16, 24, 32}) {
        BlockResampler r(1, 16, 0, bits, 0, 3);
        std::vector<double> block(3 * 1500);
        // Steps through the 255 values k / 127 from -1 to 1, each an exact 8-bit code. The last
        // one, at index 4499, is 37 / 127.
        for (size_t i = 0; i < block.size(); i++) block[i] = (static_cast<double>(i % 255) - 127) / 127;
        // Drops one frame, so the chunks do not start at the beginning of the block.
        r.discard_samples = 3;
        r.encode_frames(1500, block.data());
        int32_t bytes = bits / 8;
        ASSERT_EQ(r.output_buffer.size, (3 * 1500 - 3) * bytes);
        const uint8_t* last = r.output_buffer.data + r.output_buffer.size - bytes;
        int64_t v = 0;
        // Puts the last sample together again with the low byte first. The lines below undo the
        // offset of 128 for 8 bits, or restore the sign: a 16-bit 0xFFFF is 65535 - 65536 = -1.
        for (int32_t b = 0; b < bytes; b++) v |= static_cast<int64_t>(last[b]) << (8 * b);
        if (bits == 8) v -= 128;
        else if (v >= (int64_t{1} << (bits - 1))) v -= int64_t{1} << bits;
        double scale = (int64_t{1} << (bits - 1)) - 1;
        // Rounding to the nearest code may be off by half a step, which is 0.5 / 127 for 8 bits.
        EXPECT_NEAR(v / scale, block.back(), 0.5 / scale + 1e-12) << bits;
    }
}

}  // namespace
