// Where the channel rings are written and read: one set of positions shared by every
// channel's ring (frame k is the same frame in all of them). A run of frames that passes the
// rings' end is handed out as two regions, up to the end and then from the start, so that
// the write path and the buffer switch each do at most two straight copies per channel.
// The caller holds engine_lock around regions and the commit that follows them.
#pragma once

#include <atomic>
#include <cstdint>

// Invariant: write_pos = (read_pos + fill) modulo frames; 0 <= fill <= frames.
struct RingPositions {
    int32_t frames = 0;  // ring length in frames
    int32_t write_pos = 0;
    int32_t read_pos = 0;
    std::atomic<int32_t> fill{0};  // read without the lock by the start rule and the drain
};

// A run of frames in the rings: first frames from start on, then second frames from frame 0
// (second is 0 when the run does not wrap).
struct RingRegions {
    int32_t start;
    int32_t first;
    int32_t second;
};

inline int32_t ring_room(const RingPositions& r) { return r.frames - r.fill.load(); }

inline RingRegions ring_regions_at(const RingPositions& r, int32_t position, int32_t count) {
    const int32_t to_end = r.frames - position;
    const int32_t first = count <= to_end ? count : to_end;
    return {position, first, count - first};
}

// count must not exceed ring_room.
inline RingRegions ring_write_regions(const RingPositions& r, int32_t count) {
    return ring_regions_at(r, r.write_pos, count);
}

// count must not exceed fill.
inline RingRegions ring_read_regions(const RingPositions& r, int32_t count) {
    return ring_regions_at(r, r.read_pos, count);
}

// position + count never reaches twice the length, so one subtraction wraps it; a run that
// ends exactly at the end leaves the position at 0.
inline int32_t ring_advance(const RingPositions& r, int32_t position, int32_t count) {
    const int32_t end = position + count;
    return end >= r.frames ? end - r.frames : end;
}

inline void ring_commit_write(RingPositions& r, int32_t count) {
    r.write_pos = ring_advance(r, r.write_pos, count);
    r.fill += count;
}

inline void ring_commit_read(RingPositions& r, int32_t count) {
    r.read_pos = ring_advance(r, r.read_pos, count);
    r.fill -= count;
}

// Empties the rings; only while the driver is stopped.
inline void ring_clear(RingPositions& r) {
    r.read_pos = 0;
    r.write_pos = 0;
    r.fill = 0;
}
