// The channel rings, as far as the converters see them: each active output channel's ring
// of device-format samples and the common index at which the next frame is stored.
// The device layer creates, fills and drains them; they live at this level because every
// converter stores into them.
#pragma once

#include <cstdint>

// Stores one feed sample, converted, into channel's ring at ring_write_pos.
using SampleConverter = void (*)(int32_t channel, const uint8_t* feed);

struct ChannelRing {
    int32_t sample_type;       // ASIO sample type reported for the channel
    int32_t bytes_per_sample;  // 2, 3, 4 or 8
    uint8_t* storage;          // ring_frames samples of sample_type, back to back
    SampleConverter converter;
};

extern ChannelRing* channel_rings;
extern int32_t ring_write_pos;
