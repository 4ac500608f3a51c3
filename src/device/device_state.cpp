/*
 * Defines namespace-scope variables for rings, driver buffers and position counters with their
 * starting values: null pointers, zero counts and cleared flags, so nothing is allocated here.
 */
#include "device/device_state.h"

PlatformLock* engine_lock = nullptr;
ChannelRing* channel_rings = nullptr;
int32_t ring_write_pos = 0;

int32_t asio_buffer_frames = 0;
int32_t ring_frames = 0;
int32_t ring_read_pos = 0;
std::atomic<int32_t> ring_fill{0};
uint32_t active_channels = 0;
ASIOBufferInfo* buffer_infos = nullptr;

std::atomic<int64_t> played_frames{0};
std::atomic<int64_t> written_bytes{0};
int32_t carryover_frames = 0;
std::atomic<int64_t> last_switch_time{0};
std::atomic<bool> device_running{false};
bool output_ready_supported = false;
