// Writing and pacing: the writable query and the client's writes.
#include "engine/stream_operations.h"

int32_t reopen_if_reset_then_writable_bytes(OutputEngine& e) {
    if (!e.stream_open) return 0;
    if (e.reset_pending && !reopen_after_reset(e)) return 0;
    if (e.paused) return 0;
    return writable_client_bytes(e);
}

int32_t write_stream(OutputEngine& e, const uint8_t* data, int32_t count) {
    if (!e.stream_open) return 1;
    if (count == 0) return 0;
    e.device.underruns_counted = true;
    feed_frames(e, count, data, false);
    e.device.written_bytes += count;
    return 0;
}
