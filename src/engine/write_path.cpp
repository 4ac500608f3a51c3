// Writing and pacing: the client's bytes become whole frames, each frame is converted into
// every active channel's ring, and a full ring makes the write wait in 1 ms steps.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device/buffer_switch.h"
#include "device/device_state.h"
#include "device/position.h"
#include "engine/engine.h"
#include "engine/resampler_link.h"
#include "resample/resample_request.h"

namespace {

// Converts frames frames from source into every active ring from slot start on (the run
// stays inside the ring); with mono expansion channels 0 and 1 take the same sample.
void convert_run(const uint8_t* source, int32_t start, int32_t frames) {
    const OutputEngine& e = *engine;
    for (uint32_t k = 0; k < active_channels; ++k) {
        const int32_t feed_offset = e.mono_expanding ? 0 : static_cast<int32_t>(k) * feed_sample_bytes;
        const ChannelRing& ring = channel_rings[k];
        ring.converter(source + feed_offset, feed_frame_bytes, ring.storage, start, frames);
    }
}

// Converts up to frames frames (never more than the room) under engine_lock, up to the
// rings' end and then the wrapped part; answers how many it stored and moves source past them.
int32_t store_chunk(const uint8_t*& source, int32_t frames) {
    lock_enter(engine_lock);
    const int32_t chunk = std::min(frames, ring_frames - ring_fill.load());
    const int32_t before_end = std::min(chunk, ring_frames - ring_write_pos);
    convert_run(source, ring_write_pos, before_end);
    convert_run(source + static_cast<ptrdiff_t>(before_end) * feed_frame_bytes, 0, chunk - before_end);
    source += static_cast<ptrdiff_t>(chunk) * feed_frame_bytes;
    ring_write_pos = (ring_write_pos + chunk) % ring_frames;
    ring_fill += chunk;
    lock_leave(engine_lock);
    return chunk;
}

// Bytes the client may write now, from the room in the rings.
int32_t room_in_client_bytes() {
    const OutputEngine& e = *engine;
    const int64_t room = ring_frames - ring_fill.load();
    int64_t bytes;
    if (e.resampler_request != nullptr) {
        bytes = static_cast<int64_t>(mul_div(static_cast<int32_t>(room),
                                             static_cast<int32_t>(stream_rate.load()),
                                             static_cast<int32_t>(device_rate.load()))) *
                frame_bytes;
    } else {
        bytes = room * frame_bytes - e.carry_bytes;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(bytes, 0, INT32_MAX));
}

void start_if_due(bool drain, int32_t count) {
    OutputEngine& e = *engine;
    if (!e.start_pending) return;
    if (drain || room_in_client_bytes() < 2 * static_cast<int64_t>(count)) {
        start_driver();
        e.start_pending = false;
    }
}

// Carries out a pending reset: close, re-open with the stream's own format, and continue
// the position from what the client had written. False when the re-open failed.
bool reopen_after_reset() {
    OutputEngine& e = *engine;
    // The stream goes on after the re-open: a partial frame it has sent stays in front of
    // its next bytes, or every frame after it would be cut in the wrong place.
    const std::vector<uint8_t> carried(e.carry_buffer, e.carry_buffer + e.carry_bytes);
    close_device();
    const int64_t written = written_bytes;
    if (open_stream(stream_rate, stream_bits, stream_channels) < 0) {
        e.reset_pending = false;
        post_failure_notice(e.client_window);
        return false;
    }
    written_bytes = written;
    played_frames = reopen_played_frames(written, frame_bytes, stream_rate, device_rate);
    if (!carried.empty()) std::memcpy(e.carry_buffer, carried.data(), carried.size());
    e.carry_bytes = static_cast<int32_t>(carried.size());
    return true;
}

}  // namespace

int32_t writable_bytes() {
    const OutputEngine& e = *engine;
    if (!e.stream_open) return 0;
    if (e.reset_pending && !reopen_after_reset()) return 0;
    if (e.paused) return 0;
    return room_in_client_bytes();
}

// Takes whole frames from what the client sent (the carried partial frame first) or, with a
// resampler, from its output; answers the frame count and where they start. joined is set
// when a buffer had to be made to put the carried bytes in front of the new ones.
static int32_t obtain_frames(int32_t n, const uint8_t* data, const uint8_t** source,
                             uint8_t** joined, int32_t* output_bytes) {
    OutputEngine& e = *engine;
    if (e.resampler_request != nullptr) {
        ResampleRequest* request = e.resampler_request;
        request->argument = (ring_frames - ring_fill) * feed_frame_bytes;
        resampler_call(resample_peek_output);
        *output_bytes = request->result;
        *source = request->output_data;
        return request->result / feed_frame_bytes;
    }
    const int32_t total = e.carry_bytes + n;
    *source = data;
    if (e.carry_bytes != 0 && n != 0) {
        *joined = new uint8_t[total];
        std::memcpy(*joined, e.carry_buffer, e.carry_bytes);
        std::memcpy(*joined + e.carry_bytes, data, n);
        *source = *joined;
    } else if (n == 0) {
        *source = e.carry_buffer;
    }
    const int32_t frames = total / feed_frame_bytes;
    const int32_t remainder = total - frames * feed_frame_bytes;
    if (remainder != 0) std::memmove(e.carry_buffer, *source + (total - remainder), remainder);
    e.carry_bytes = remainder;
    return frames;
}

// Stores whole frames into the rings, waiting in 1 ms steps for room, and starts the driver
// by the start rule. n is the client's byte count (0 for a flush).
static void write_frames(int32_t n, const uint8_t* data, bool drain) {
    OutputEngine& e = *engine;
    const uint8_t* source = nullptr;
    uint8_t* joined = nullptr;
    int32_t output_bytes = 0;
    const int32_t frames = obtain_frames(n, data, &source, &joined, &output_bytes);
    if (!e.discard_writes) {
        int32_t remaining = frames;
        for (;;) {
            remaining -= store_chunk(source, remaining);
            start_if_due(drain, n);
            if (remaining == 0) break;
            sleep_ms(1);
            if (e.discard_writes) break;
        }
    }
    if (e.resampler_request != nullptr) {
        e.resampler_request->argument = output_bytes;
        resampler_call(resample_consume_output);
    }
    delete[] joined;
}

int32_t write_stream(const uint8_t* data, int32_t count) {
    OutputEngine& e = *engine;
    if (!e.stream_open) return 1;
    if (count == 0) return 0;
    if (e.resampler_request != nullptr) {
        e.resampler_request->argument = count;
        e.resampler_request->input_data = data;
        resampler_call(resample_append_and_process);
    }
    write_frames(count, data, false);
    written_bytes += count;
    return 0;
}

void flush_stream() {
    OutputEngine& e = *engine;
    if (!e.stream_open) return;
    if (e.resampler_request == nullptr) {
        write_frames(0, nullptr, true);  // starts the driver; a partial frame stays behind
        return;
    }
    if (e.resampler_in_rate != 0) {  // the input is finished once; a flushed one stays so
        e.resampler_in_rate = 0;
        e.resampler_in_float = -1;
        e.resampler_in_bits = 0;
        e.resampler_in_channels = 0;
        resampler_call(resample_finish);
    }
    // Moves what the resampler holds into the rings as they drain. Paused, nothing drains:
    // what does not fit now stays for the next flush or write instead of waiting for ever.
    while (!e.discard_writes) {
        write_frames(0, nullptr, true);
        resampler_call(resample_output_size);
        if (e.resampler_request->result == 0 || e.paused) return;
        sleep_ms(1);
    }
}
