#include "device/buffer_switch.h"

#include <cstring>

#include "asio/host.h"
#include "device/clock.h"
#include "device/device_state.h"

// Set from the moment stop_and_silence decides to stop the driver until the next start:
// a buffer switch that still comes meanwhile writes silence and counts nothing.
static bool switches_silenced = false;

void silence_half(int32_t half, int32_t first_frame) {
    const int32_t frames = asio_buffer_frames - first_frame;
    if (frames <= 0 || buffer_infos == nullptr) return;
    for (uint32_t k = 0; k < active_channels; ++k) {
        uint8_t* half_buffer = static_cast<uint8_t*>(buffer_infos[k].buffers[half]);
        if (half_buffer == nullptr) continue;  // createBuffers failed to fill it
        const int32_t bytes = channel_rings[k].bytes_per_sample;
        std::memset(half_buffer + static_cast<size_t>(first_frame) * bytes, 0,
                    static_cast<size_t>(frames) * bytes);
    }
}

static void copy_from_rings(int32_t half, int32_t frames) {
    const int32_t end = ring_read_pos + frames;
    const int32_t first_part = end <= ring_frames ? frames : ring_frames - ring_read_pos;
    for (uint32_t k = 0; k < active_channels; ++k) {
        uint8_t* half_buffer = static_cast<uint8_t*>(buffer_infos[k].buffers[half]);
        if (half_buffer == nullptr) continue;
        const ChannelRing& ring = channel_rings[k];
        const size_t bytes = static_cast<size_t>(ring.bytes_per_sample);
        std::memcpy(half_buffer, ring.storage + ring_read_pos * bytes, first_part * bytes);
        if (first_part < frames) {
            std::memcpy(half_buffer + first_part * bytes, ring.storage,
                        (frames - first_part) * bytes);
        }
    }
    ring_read_pos = end >= ring_frames ? end - ring_frames : end;
    ring_fill -= frames;
}

// Frames of the previous stream are handed on without being counted; the first switch
// that reaches the new stream counts only the new stream's part.
static void count_played(int32_t frames) {
    if (carryover_frames > 0) {
        carryover_frames -= frames;
        if (carryover_frames < 0) played_frames.store(-carryover_frames, std::memory_order_relaxed);
    } else {
        played_frames.store(played_frames.load(std::memory_order_relaxed) + frames,
                            std::memory_order_relaxed);
    }
}

void bufferSwitch(int32_t half, ASIOBool) {
    half &= 1;
    lock_enter(engine_lock);
    int32_t frames = asio_buffer_frames;
    if (switches_silenced) {
        frames = 0;
        silence_half(half, 0);
    } else if (ring_fill < frames) {
        frames = ring_fill;
        silence_half(half, ring_fill);
    }
    if (frames > 0) {
        copy_from_rings(half, frames);
        count_played(frames);
        last_switch_time.store(clock_now(), std::memory_order_relaxed);
        device_running.store(true, std::memory_order_relaxed);
    }
    lock_leave(engine_lock);
    if (output_ready_supported && asio_driver_loaded()) ASIOOutputReady();
}

void stop_and_silence() {
    lock_enter(engine_lock);
    switches_silenced = true;
    lock_leave(engine_lock);
    ASIOStop();
    lock_enter(engine_lock);
    silence_half(0, 0);
    silence_half(1, 0);
    lock_leave(engine_lock);
}

void start_driver() {
    lock_enter(engine_lock);
    switches_silenced = false;
    lock_leave(engine_lock);
    device_running.store(false);
    ASIOStart();
}
