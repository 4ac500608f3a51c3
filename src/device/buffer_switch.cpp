/*
 * Feeds the driver's half-buffers from the channel rings. Each bufferSwitch decides under
 * engine_lock how many frames the rings can supply, zeroes what they cannot, copies the rest and
 * advances the shared read position and the play counters. The stop and start functions steer it
 * through switches_silenced, which is changed only under that lock.
 */
#include "device/buffer_switch.h"

#include <cstring>

#include "asio/host.h"
#include "device/clock.h"
#include "device/room_signal.h"

void silence_half(DeviceState& d, int32_t half, int32_t first_frame) {
    const int32_t frames = d.asio_buffer_frames - first_frame;
    if (frames <= 0 || d.buffer_infos == nullptr) return;
    for (uint32_t k = 0; k < d.active_channels; ++k) {
        uint8_t* half_buffer = static_cast<uint8_t*>(d.buffer_infos[k].buffers[half]);
        if (half_buffer == nullptr) continue;  // createBuffers failed to fill it
        const int32_t bytes = d.channel_rings[k].bytes_per_sample;
        // Zero bytes are silence in signed integer and floating-point samples alike, so no sample
        // type is checked.
        std::memset(half_buffer + static_cast<size_t>(first_frame) * bytes, 0,
                    static_cast<size_t>(frames) * bytes);
    }
}

static void copy_from_rings(DeviceState& d, int32_t half, int32_t frames) {
    const RingRegions regions = ring_read_regions(d.ring, frames);
    for (uint32_t k = 0; k < d.active_channels; ++k) {
        uint8_t* half_buffer = static_cast<uint8_t*>(d.buffer_infos[k].buffers[half]);
        if (half_buffer == nullptr) continue;
        const ChannelRing& ring = d.channel_rings[k];
        const size_t bytes = static_cast<size_t>(ring.bytes_per_sample);
        std::memcpy(half_buffer, ring.storage + regions.start * bytes, regions.first * bytes);
        if (regions.second > 0) {
            std::memcpy(half_buffer + regions.first * bytes, ring.storage, regions.second * bytes);
        }
    }
    // Committed once, after the loop: all channels share one read position, so moving it earlier
    // would shift the later channels.
    ring_commit_read(d.ring, frames);
}

// Frames of the previous stream are handed on without being counted; the first switch
// that reaches the new stream counts only the new stream's part.
static void count_played(DeviceState& d, int32_t frames) {
    // With 300 frames carried over and 512 handed on, carryover_frames becomes -212 and
    // played_frames is set to 212. Being negative, it sends later switches to the plain addition
    // below.
    if (d.carryover_frames > 0) {
        d.carryover_frames -= frames;
        if (d.carryover_frames < 0) {
            d.played_frames.store(-d.carryover_frames, std::memory_order_relaxed);
        }
    } else {
        d.played_frames.store(d.played_frames.load(std::memory_order_relaxed) + frames,
                              std::memory_order_relaxed);
    }
}

void bufferSwitch(int32_t half, ASIOBool) {
    DeviceState* device = callback_device();
    if (device == nullptr) return;
    DeviceState& d = *device;
    half &= 1;
    lock_enter(d.engine_lock);
    int32_t frames = d.asio_buffer_frames;
    if (d.switches_silenced) {
        frames = 0;
        silence_half(d, half, 0);
    } else if (d.ring.fill < frames) {
        // With 512 frames wanted and a fill of 200, 312 count as underrun, frames 200 to 511 are
        // zeroed and 200 are copied.
        if (d.underruns_counted.load(std::memory_order_relaxed)) {
            d.underrun_frames.fetch_add(frames - d.ring.fill, std::memory_order_relaxed);
        }
        frames = d.ring.fill;
        silence_half(d, half, d.ring.fill);
    }
    if (frames > 0) {
        copy_from_rings(d, half, frames);
        count_played(d, frames);
        d.last_switch_time.store(clock_now(d), std::memory_order_relaxed);
        d.device_running.store(true, std::memory_order_relaxed);
    }
    // Checked after the copy has lowered the fill. The event is set once the lock is free, so a
    // woken client need not block on it at once.
    const bool room_reached = room_reached_locked(d);
    lock_leave(d.engine_lock);
    if (room_reached && d.room_signal != nullptr) event_set(d.room_signal);
    if (d.output_ready_supported && asio_driver_loaded()) ASIOOutputReady();
}

void stop_and_silence(DeviceState& d) {
    // Taking the lock lets a copy in progress finish, and any later switch sees the flag. The
    // halves are zeroed again after the stop, since they may still hold audio copied before it.
    lock_enter(d.engine_lock);
    d.switches_silenced = true;
    lock_leave(d.engine_lock);
    ASIOStop();
    lock_enter(d.engine_lock);
    silence_half(d, 0, 0);
    silence_half(d, 1, 0);
    lock_leave(d.engine_lock);
}

void start_driver(DeviceState& d) {
    lock_enter(d.engine_lock);
    d.switches_silenced = false;
    lock_leave(d.engine_lock);
    d.device_running.store(false);
    ASIOStart();
}
