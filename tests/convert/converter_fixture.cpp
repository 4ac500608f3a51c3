/*
 * Turns numbers into the little-endian bytes of a feed sample, and runs one converter on one such
 * sample to see what it writes. Integers and float bit patterns both end in little_endian.
 * run_converter fills two rings with a guard byte, converts into one slot, copies that slot out,
 * and then checks that nothing else changed.
 */
#include "converter_fixture.h"

#include <cstring>
#include <memory>

#include "convert/sample_types.h"

namespace {

FeedSample integer_feed(int32_t bits, int64_t value) {
    // Only the low bytes of the width are kept, so -1 as a 24-bit sample becomes FF FF FF.
    return {bits, 0, little_endian(static_cast<uint64_t>(value), bits / 8)};
}

}  // namespace

std::vector<uint8_t> little_endian(uint64_t bits, int count) {
    std::vector<uint8_t> bytes(count);
    for (int i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    return bytes;
}

FeedSample feed_u8(int u) { return integer_feed(8, u); }
FeedSample feed_s16(int32_t s) { return integer_feed(16, s); }
FeedSample feed_s24(int32_t s) { return integer_feed(24, s); }
FeedSample feed_s32(int32_t s) { return integer_feed(32, s); }

FeedSample feed_f32_bits(uint32_t bits) { return {32, 1, little_endian(bits, 4)}; }
FeedSample feed_f64_bits(uint64_t bits) { return {64, 1, little_endian(bits, 8)}; }

FeedSample feed_f32(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    return feed_f32_bits(bits);
}

FeedSample feed_f64(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    return feed_f64_bits(bits);
}

ConverterRun run_converter(SampleConverter converter, int32_t sample_type, const FeedSample& feed) {
    constexpr uint8_t guard = 0xA5;
    constexpr int guard_bytes = 16;
    constexpr int slots = 4;
    constexpr int target_slot = 2;
    constexpr int target_channel = 1;

    const int bytes_per_sample = bytes_per_sample_of(sample_type);
    std::vector<uint8_t> storage[2];
    for (int c = 0; c < 2; ++c) {
        // Guard bytes lie before and after the slots, so a write just outside the ring lands in
        // memory that is checked.
        storage[c].assign(2 * guard_bytes + slots * bytes_per_sample, guard);
    }

    std::unique_ptr<uint8_t[]> feed_block(new uint8_t[feed.bytes.size() + 1]);
    std::memcpy(feed_block.get() + 1, feed.bytes.data(), feed.bytes.size());

    // The converter gets the start of the channel's slots and a slot index, and must work out the
    // byte offset itself.
    converter(feed_block.get() + 1, static_cast<int32_t>(feed.bytes.size()),
              storage[target_channel].data() + guard_bytes, target_slot, 1);

    ConverterRun run;
    uint8_t* slot = storage[target_channel].data() + guard_bytes + target_slot * bytes_per_sample;
    run.stored.assign(slot, slot + bytes_per_sample);
    // Resetting the slot lets the scan below treat every byte alike. It must follow the copy into
    // run.stored, or the result would be lost.
    std::memset(slot, guard, bytes_per_sample);
    run.rest_untouched = true;
    for (const std::vector<uint8_t>& ring : storage) {
        for (uint8_t byte : ring) {
            run.rest_untouched = run.rest_untouched && byte == guard;
        }
    }
    return run;
}
