/*
 * Generates the numbered test signal and predicts what a device should record for it. Both sides
 * take their numbers from pattern_value, so feed bytes and expectation agree by construction. The
 * value depends on format, frame and channel alone, so a signal can be made in pieces and checked
 * from any frame on.
 */
#include "pcm_pattern.h"

#include <cstring>

#include "asio/asio.h"

namespace {

// The largest magnitude the pattern uses. Staying one below the negative end keeps v and -v both
// in range; for u8, 128 + v stays within 1 to 255.
int64_t value_limit(Feed feed) {
    switch (feed) {
        case Feed::u8: return 127;
        case Feed::s24: return 8388607;
        case Feed::s32: return 2147483647;
        default: return 32767;  // 16-bit, and the floats are 16-bit values / 32768
    }
}

// Channel 0 counts up, channel 1 counts the wraps of channel 0 downwards: no two frames
// alike, no sample zero.
int64_t pattern_value(Feed feed, int64_t frame, int32_t channel) {
    // With u8 the limit is 127: frame 0 is (1, -2), and at frame 127 channel 0 is back at 1 while
    // channel 1 has moved to -3. A stereo pair therefore repeats after 127 * 127 = 16129 frames, a
    // mono signal already after 127.
    const int64_t limit = value_limit(feed);
    if (channel % 2 == 0) return 1 + (frame + channel) % limit;
    return -(1 + (frame / limit + channel) % limit);
}

}  // namespace

int32_t feed_bits_word(Feed feed) {
    switch (feed) {
        case Feed::u8: return 8;
        case Feed::s16: return 16;
        case Feed::s24: return 24;
        case Feed::s32: return 32;
        case Feed::f32: return -32;
        case Feed::f64: return -64;
    }
    return 0;
}

int32_t feed_sample_bytes(Feed feed) {
    const int32_t bits = feed_bits_word(feed);
    // The sign marks floating point alone, so it is dropped: f32 is -32 and gives 4 bytes.
    return (bits < 0 ? -bits : bits) / 8;
}

std::vector<uint8_t> pattern_pcm(Feed feed, int32_t channels, int64_t first, int64_t frames) {
    const int32_t bytes = feed_sample_bytes(feed);
    std::vector<uint8_t> pcm(static_cast<size_t>(frames * channels * bytes));
    uint8_t* out = pcm.data();
    // Counting from first and not from 0 lets consecutive calls join into one unbroken signal.
    for (int64_t f = first; f < first + frames; ++f) {
        for (int32_t c = 0; c < channels; ++c) {
            const int64_t v = pattern_value(feed, f, c);
            if (feed == Feed::u8) {
                *out = static_cast<uint8_t>(128 + v);
            } else if (feed == Feed::f32) {
                const float x = static_cast<float>(v) / 32768.0f;
                std::memcpy(out, &x, 4);
            } else if (feed == Feed::f64) {
                const double x = static_cast<double>(v) / 32768.0;
                std::memcpy(out, &x, 8);
            } else {
                // Negative values keep their two's complement in the low bytes: -2 as s24 is
                // written FE FF FF.
                const int32_t word = static_cast<int32_t>(v);
                std::memcpy(out, &word, static_cast<size_t>(bytes));  // little-endian low bytes
            }
            out += bytes;
        }
    }
    return pcm;
}

double expected_device_value(Feed feed, int32_t device_type, int64_t frame, int32_t channel) {
    const int64_t v = pattern_value(feed, frame, channel);
    const int32_t feed_bits = feed == Feed::u8 ? 8 : feed == Feed::s24 ? 24 : feed == Feed::s32 ? 32 : 16;
    const bool feed_float = feed == Feed::f32 || feed == Feed::f64;
    switch (device_type) {
        case ASIOSTFloat32LSB:
        case ASIOSTFloat32MSB:
        case ASIOSTFloat64LSB:
        case ASIOSTFloat64MSB:
            return static_cast<double>(v) / 32768.0;  // exact in both widths
        default:
            break;
    }
    if (feed_float) return 0;  // not a pair these tests use
    int32_t device_bits = 32;
    // The 32-bit containers that hold 16 or 24 valid bits are expected at the scale of those bits,
    // not of the container.
    if (device_type == ASIOSTInt16LSB || device_type == ASIOSTInt16MSB ||
        device_type == ASIOSTInt32LSB16 || device_type == ASIOSTInt32MSB16) {
        device_bits = 16;
    } else if (device_type == ASIOSTInt24LSB || device_type == ASIOSTInt24MSB ||
               device_type == ASIOSTInt32LSB24 || device_type == ASIOSTInt32MSB24) {
        device_bits = 24;
    }
    // Widening scales by a power of two: -2 from s16 on a 24-bit device is -2 * 256 = -512. The
    // device must be at least as wide as the feed, as the shift count may not be negative.
    // Multiplying avoids shifting a negative value.
    return static_cast<double>(v * (int64_t{1} << (device_bits - feed_bits)));
}
