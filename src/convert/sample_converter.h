// The converter's signature: one channel's run of frames from the interleaved feed into
// that channel's ring of device samples.
#pragma once

#include <cstdint>

// Converts count frames of one channel: the feed sample of frame i is at
// feed + i * feed_stride, and it is stored at slot start + i of ring (whose samples are of
// the converter's device type, back to back). The caller keeps the run inside the ring.
using SampleConverter = void (*)(const uint8_t* feed, int32_t feed_stride, uint8_t* ring,
                                 int32_t start, int32_t count);
