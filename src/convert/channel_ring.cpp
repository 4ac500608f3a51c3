/*
 * Defines the shared ring pointer, initially null, and write index.
 */
#include "convert/channel_ring.h"

ChannelRing* channel_rings = nullptr;
int32_t ring_write_pos = 0;
