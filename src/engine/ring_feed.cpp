#include "engine/ring_feed.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "device/buffer_switch.h"
#include "engine/resampler_join.h"
#include "engine/resampler_link.h"
#include "resample/resample_request.h"

namespace {

// Converts frames frames from source into every active ring from slot start on (the run
// stays inside the ring); with mono expansion channels 0 and 1 take the same sample.
void convert_run(const OutputEngine& e, const uint8_t* source, int32_t start, int32_t frames) {
    if (frames <= 0) return;  // an empty run may come with no source at all
    const DeviceState& d = e.device;
    for (uint32_t k = 0; k < d.active_channels; ++k) {
        const int32_t offset = e.mono_expanding ? 0 : static_cast<int32_t>(k) * e.feed.sample_bytes;
        const ChannelRing& ring = d.channel_rings[k];
        ring.converter(source + offset, e.feed.frame_bytes, ring.storage, start, frames);
    }
}

// Converts up to frames frames (never more than the room) under engine_lock, up to the
// rings' end and then the wrapped part; answers how many it stored and moves source past
// them.
int32_t store_chunk(OutputEngine& e, const uint8_t*& source, int32_t frames) {
    DeviceState& d = e.device;
    lock_enter(d.engine_lock);
    const int32_t chunk = std::min(frames, ring_room(d.ring));
    const RingRegions regions = ring_write_regions(d.ring, chunk);
    const ptrdiff_t frame_bytes = e.feed.frame_bytes;
    convert_run(e, source, regions.start, regions.first);
    convert_run(e, source + regions.first * frame_bytes, 0, regions.second);
    source += chunk * frame_bytes;
    ring_commit_write(d.ring, chunk);
    lock_leave(d.engine_lock);
    return chunk;
}

// Without a resampler: when less room is left than twice the write (count client bytes).
// With one, writes may run ahead of the rings (a resampler short of a block's input takes
// more than the room and stores nothing yet), so the rings' own fill decides: more than
// half full.
void start_if_due(OutputEngine& e, bool drain, int32_t count) {
    if (!e.start_pending) return;
    const bool due = e.resampler.request != nullptr || e.join.active
                         ? 2 * static_cast<int64_t>(ring_room(e.device.ring)) < e.device.ring.frames
                         : room_in_client_bytes(e) < 2 * static_cast<int64_t>(count);
    if (drain || due) {
        start_driver(e.device);
        e.start_pending = false;
    }
}

// Takes whole frames from what the client sent (the carried partial frame first) or, with a
// resampler, from its output after the n bytes at data went in, in one request; answers the
// frame count and where they start. joined is set when a buffer had to be made to put the
// carried bytes in front of the new ones.
int32_t obtain_frames(OutputEngine& e, int32_t n, const uint8_t* data, const uint8_t** source,
                      uint8_t** joined, int32_t* output_bytes) {
    if (e.resampler.request != nullptr) {
        ResampleRequest* request = e.resampler.request;
        request->argument = n;
        request->input_data = data;
        request->capacity = ring_room(e.device.ring) * e.feed.frame_bytes;
        resampler_call(e, resample_write);
        *output_bytes = request->result;
        *source = request->output_data;
        // Frames past the time of the input are the padding of the last block: dropped.
        e.resampler.bytes_in += n;
        const int64_t frames = output_frames_due(e, request->result / e.feed.frame_bytes);
        e.resampler.frames_out += frames;
        return static_cast<int32_t>(frames);
    }
    const int32_t total = e.carry.bytes + n;
    *source = data;
    if (e.carry.bytes != 0 && n != 0) {
        *joined = new uint8_t[total];
        std::memcpy(*joined, e.carry.buffer, e.carry.bytes);
        std::memcpy(*joined + e.carry.bytes, data, n);
        *source = *joined;
    } else if (n == 0) {
        *source = e.carry.buffer;
    }
    const int32_t frames = total / e.feed.frame_bytes;
    const int32_t remainder = total - frames * e.feed.frame_bytes;
    if (remainder != 0) std::memmove(e.carry.buffer, *source + (total - remainder), remainder);
    e.carry.bytes = remainder;
    return frames;
}

}  // namespace

int32_t store_frames_now(OutputEngine& e, const uint8_t* source, int32_t frames) {
    int32_t stored = 0;
    while (stored < frames) {
        const int32_t chunk = store_chunk(e, source, frames - stored);
        if (chunk == 0) break;
        stored += chunk;
    }
    return stored;
}

int32_t room_in_client_bytes(const OutputEngine& e) {
    return client_bytes_for_room(e, ring_room(e.device.ring));
}

int32_t client_bytes_for_room(const OutputEngine& e, int32_t room) {
    int64_t bytes;
    if (e.resampler.request != nullptr) {
        bytes = static_cast<int64_t>(mul_div(static_cast<int32_t>(room),
                                             static_cast<int32_t>(e.stream.rate.load()),
                                             static_cast<int32_t>(e.device_rate.load()))) *
                e.stream.frame_bytes;
    } else {
        bytes = static_cast<int64_t>(room) * e.stream.frame_bytes - e.carry.bytes;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(bytes, 0, INT32_MAX));
}

int32_t writable_client_bytes(const OutputEngine& e) {
    const int64_t room = room_in_client_bytes(e);
    // A resampler short of a block's input makes nothing until it has it: the client may
    // write it at once, so a new resampler with a block longer than the rings does not
    // leave them to run dry (its output waits in the resampler).
    const int64_t wanted = e.resampler.request != nullptr ? e.resampler.request->input_wanted : 0;
    return static_cast<int32_t>(std::min<int64_t>(room + wanted, INT32_MAX));
}

int32_t room_for_client_bytes(const OutputEngine& e, int32_t bytes) {
    const int64_t frame_bytes = e.stream.frame_bytes;
    if (frame_bytes <= 0) return e.device.ring.frames;
    int64_t room;
    if (e.resampler.request != nullptr) {
        const int64_t frames = (bytes + frame_bytes - 1) / frame_bytes;
        const int64_t stream_rate = e.stream.rate.load();
        // One frame more than the ratio gives: client_bytes_for_room rounds to nearest.
        room = stream_rate > 0 ? (frames * e.device_rate.load() + stream_rate - 1) / stream_rate + 1
                               : e.device.ring.frames;
    } else {
        room = (bytes + e.carry.bytes + frame_bytes - 1) / frame_bytes;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(room, 0, e.device.ring.frames));
}

void feed_frames(OutputEngine& e, int32_t n, const uint8_t* data, bool drain) {
    if (e.join.active) {
        // The join's frames go first; the new resampler's further output waits its turn.
        const bool joining = !e.discard_writes && feed_join(e, n, data);
        if (joining || e.resampler.request == nullptr) {
            start_if_due(e, drain, 0);
            return;
        }
        n = 0;  // taken in by the join's request
    }
    const uint8_t* source = nullptr;
    uint8_t* joined = nullptr;
    int32_t output_bytes = 0;
    const int32_t frames = obtain_frames(e, n, data, &source, &joined, &output_bytes);
    if (!e.discard_writes) {
        int32_t remaining = frames;
        for (;;) {
            remaining -= store_chunk(e, source, remaining);
            start_if_due(e, drain, n);
            if (remaining == 0) break;
            sleep_ms(1);
            if (e.discard_writes) break;
        }
    }
    // Stored or not, the obtained output is taken; the worker removes it at the next request.
    if (e.resampler.request != nullptr) e.resampler.request->consume_bytes = output_bytes;
    delete[] joined;
}

void flush_stream(OutputEngine& e) {
    if (!e.stream_open) return;
    if (e.resampler.request == nullptr) {
        feed_frames(e, 0, nullptr, true);  // starts the driver; a partial frame stays behind
        return;
    }
    if (e.resampler.input.rate != 0) {  // the input is finished once; a flushed one stays so
        forget_resampler_input(e);
        resampler_call(e, resample_finish);
        finish_join(e);
    }
    // Moves what the resampler holds into the rings as they drain. Paused, nothing drains:
    // what does not fit now stays for the next flush or write instead of waiting for ever.
    while (!e.discard_writes) {
        feed_frames(e, 0, nullptr, true);
        resampler_call(e, resample_output_size);
        if ((e.resampler.request->result == 0 && !e.join.active) || e.paused) return;
        sleep_ms(1);
    }
}
