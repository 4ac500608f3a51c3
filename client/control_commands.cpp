// The control channel's commands: open, end, writable room, write, is playing, pause, seek.
// Each keeps the little the library knows of the stream up to date for the drain.
#include <algorithm>
#include <cstring>

#include "client_record.h"
#include "protocol/common_buffer.h"
#include "zorvalin/client.h"

int32_t control_call(ZorvalinClient* c, int32_t code, int32_t a1, int32_t a2, int32_t a3) {
    std::lock_guard<std::mutex> hold(c->control_channel);
    store_word(c->view, control_argument1_offset, a1);
    store_word(c->view, control_argument2_offset, a2);
    store_word(c->view, control_argument3_offset, a3);
    if (!control_exchange_locked(c, code)) return gone_answer();
    return load_word(c->view, control_command_offset);
}

int32_t zorvalin_open_stream(ZorvalinClient* c, int32_t rate, int32_t bits, int32_t channels) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    bool opens_device = false;
    {
        std::lock_guard<std::mutex> hold(c->control_channel);
        opens_device = !c->device_open;
    }
    const int32_t latency = control_call(c, control_open_stream, rate, bits, channels);
    if (is_gone_answer(latency)) return latency;
    std::lock_guard<std::mutex> hold(c->control_channel);
    c->device_open = latency >= 0;
    if (opens_device) c->device_kept_open = c->keep_open_setting.load();
    c->stream_open = latency >= 0;
    // An accepted open has bits of 8 to 64 and a channel count the device has.
    const int64_t magnitude = bits < 0 ? -static_cast<int64_t>(bits) : bits;
    c->frame_bytes = latency >= 0 ? static_cast<int32_t>(magnitude / 8 * channels) : 0;
    c->stream_rate = latency >= 0 ? rate : 0;
    c->stream_bits = bits;
    c->stream_channels = channels;
    c->origin_ms = 0;
    c->largest_room = 0;
    c->silence_byte = bits == 8 ? 0x80 : 0x00;
    c->bytes_since_origin = 0;
    forget_drain_end(c);
    return latency;
}

int32_t zorvalin_end_stream(ZorvalinClient* c, int32_t keep_device_open) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    std::lock_guard<std::mutex> hold(c->control_channel);
    store_word(c->view, keep_open_request_offset, keep_device_open != 0 ? 1 : 0);
    if (!control_exchange_locked(c, control_end_stream)) return gone_answer();
    c->stream_open = false;
    c->device_open = c->device_open && c->device_kept_open && keep_device_open != 0;
    forget_drain_end(c);
    return 0;
}

int32_t zorvalin_writable_bytes(ZorvalinClient* c) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    const int32_t room = control_call(c, control_writable_bytes);
    if (room > c->largest_room.load()) c->largest_room = room;
    return room;
}

void remember_partial_frame(ZorvalinClient* c, const uint8_t* data, int32_t bytes) {
    const int64_t before = c->frame_bytes > 0 ? c->bytes_since_origin % c->frame_bytes : 0;
    c->bytes_since_origin += bytes;
    if (c->frame_bytes <= 0 || c->frame_bytes > static_cast<int32_t>(sizeof c->partial_frame)) return;
    const int32_t partial = static_cast<int32_t>(c->bytes_since_origin % c->frame_bytes);
    if (partial == 0) return;
    if (bytes >= partial) {
        std::memcpy(c->partial_frame, data + bytes - partial, static_cast<size_t>(partial));
    } else {  // the frame begun before is still not whole: this write adds to it
        std::memcpy(c->partial_frame + before, data, static_cast<size_t>(bytes));
    }
}

// Sends bytes in blocks the shared block can carry; the caller holds the control channel.
int32_t write_locked(ZorvalinClient* c, const uint8_t* from, int32_t bytes) {
    int32_t result = 0;
    do {  // a count of 0 is still sent: the server answers whether a stream is open
        const int32_t block_bytes = std::min(bytes, max_pcm_bytes);
        store_word(c->view, control_argument1_offset, block_bytes);
        if (block_bytes > 0) std::memcpy(c->view + pcm_data_offset, from, block_bytes);
        if (!control_exchange_locked(c, control_write)) return gone_answer();
        result = load_word(c->view, control_command_offset);
        if (result == 0) remember_partial_frame(c, from, block_bytes);
        from += block_bytes;
        bytes -= block_bytes;
    } while (bytes > 0 && result == 0);
    if (result != 0 && result != ZORVALIN_RESTARTED) c->stream_open = false;
    return result;
}

int32_t zorvalin_write(ZorvalinClient* c, const void* data, int32_t bytes) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    if (bytes < 0 || (data == nullptr && bytes > 0)) return ZORVALIN_BAD_ARGUMENT;
    std::lock_guard<std::mutex> hold(c->control_channel);
    if (bytes > 0) forget_drain_end(c);  // new audio: a drain begun before waits for it too
    return write_locked(c, static_cast<const uint8_t*>(data), bytes);
}

int32_t zorvalin_is_playing(ZorvalinClient* c) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    return control_call(c, control_is_playing);
}

int32_t zorvalin_pause(ZorvalinClient* c, int32_t pause) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    return control_call(c, control_pause, pause != 0 ? 1 : 0);
}

int32_t zorvalin_seek(ZorvalinClient* c, int32_t position_ms) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    const int32_t answer = control_call(c, control_seek, position_ms);
    if (is_gone_answer(answer)) return answer;
    std::lock_guard<std::mutex> hold(c->control_channel);
    c->origin_ms = std::max(position_ms, 0);  // the server takes a negative position as 0
    c->bytes_since_origin = 0;
    forget_drain_end(c);
    return 0;
}
