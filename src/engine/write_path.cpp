// Writing and pacing: the writable query, the room signal and the client's writes.
#include <algorithm>

#include "device/room_signal.h"
#include "engine/stream_operations.h"
#include "protocol/common_buffer.h"

int32_t reopen_if_reset_then_writable_bytes(OutputEngine& e) {
    if (!e.stream_open) return 0;
    if (e.reset_pending && !reopen_after_reset(e)) return 0;
    if (e.paused) return 0;
    return writable_client_bytes(e);
}

int32_t reopen_if_reset_then_arm_room(OutputEngine& e, int32_t wanted_bytes) {
    if (!e.stream_open) return 0;
    if (e.reset_pending && !reopen_after_reset(e)) return 0;
    if (e.paused) return paused_answer;
    const int32_t room = writable_client_bytes(e);
    // Waiting for more than a quarter of the rings would let them run dry before the
    // client's next write comes.
    const int32_t quarter = client_bytes_for_room(e, e.device.ring.frames) / 4;
    const int32_t wanted = std::max(1, std::min(wanted_bytes, quarter));
    if (room >= wanted) return room;
    arm_room_signal(e.device, e.device.ring.frames - room_for_client_bytes(e, wanted));
    return room;
}

int32_t write_stream(OutputEngine& e, const uint8_t* data, int32_t count) {
    if (!e.stream_open) return 1;
    if (count == 0) return 0;
    e.device.underruns_counted = true;
    feed_frames(e, count, data, false);
    e.device.written_bytes += count;
    return 0;
}
