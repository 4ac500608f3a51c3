// Test signals whose every frame is distinct and never silent, in each feed format, with
// the values a device of each sample type must receive for them.
#pragma once

#include <cstdint>
#include <vector>

enum class Feed { u8, s16, s24, s32, f32, f64 };

// The bits word of the open command for a feed format (negative for floating point).
int32_t feed_bits_word(Feed feed);
int32_t feed_sample_bytes(Feed feed);

// The interleaved feed bytes of frames first .. first + frames - 1.
std::vector<uint8_t> pattern_pcm(Feed feed, int32_t channels, int64_t first, int64_t frames);

// What the device records for sample (frame, channel) of the pattern, as the WAV reader
// reports it, for a device type given by its ASIO code.
double expected_device_value(Feed feed, int32_t device_type, int64_t frame, int32_t channel);
