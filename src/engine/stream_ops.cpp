// Stream operations as they stand before a device can be opened: every command answers
// what it answers with no stream open.
#include "engine/engine.h"

int32_t open_stream(uint32_t, int32_t, int32_t) {
    close_device();
    return -1;
}

void end_stream(bool keep_open_requested) {
    OutputEngine& e = *engine;
    if (!(e.latched_keep_device_open && keep_open_requested)) close_device();
    e.stream_active = false;
}

int32_t writable_bytes() { return 0; }

int32_t write_stream(const uint8_t*, int32_t) { return engine->stream_open ? 0 : 1; }

int32_t is_playing() { return 0; }

int32_t pause_stream(bool) { return 0; }

void seek_stream(int32_t) {}

void close_device() {
    OutputEngine& e = *engine;
    e.stream_open = false;
    e.device_open = false;
}

void request_reset() {
    OutputEngine& e = *engine;
    if (e.latched_keep_device_open && !e.stream_active) {
        close_device();
        return;
    }
    e.reset_pending = true;
}
