// The stream's clock in frames (real-time channel) and what a driver's device takes
// (control channel).
#include <cstring>

#include "client_record.h"
#include "protocol/common_buffer.h"
#include "zorvalin/client.h"

// Asks the server for the stream's clock or for a device's properties and copies the answer out of
// the shared block. Both calls clear the caller's structure first, then hold their channel's mutex
// from before the exchange until the last word is read, since the next command on that channel may
// overwrite the answer. The clock uses the real-time channel, so it need not wait for a write that
// holds the control channel. A server that does not know the command gives ZORVALIN_NOT_SUPPORTED,
// with the structure left zeroed.
int32_t zorvalin_stream_clock(ZorvalinClient* c, ZorvalinStreamClock* clock) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    if (clock == nullptr) return ZORVALIN_BAD_ARGUMENT;
    std::memset(clock, 0, sizeof *clock);
    std::lock_guard<std::mutex> hold(c->realtime_channel);
    if (!realtime_exchange_locked(c, realtime_stream_clock)) return gone_answer();
    // A server without the command answers without touching the block.
    if (load_word(c->view, clock_answer_offset) != 0) return ZORVALIN_NOT_SUPPORTED;
    clock->played_frames = load_wide(c->view, clock_played_offset);
    clock->written_frames = load_wide(c->view, clock_written_offset);
    clock->queued_frames = load_wide(c->view, clock_queued_offset);
    clock->underrun_frames = load_wide(c->view, clock_underruns_offset);
    clock->stream_rate = load_word(c->view, clock_stream_rate_offset);
    clock->device_rate = load_word(c->view, clock_device_rate_offset);
    clock->state = load_word(c->view, clock_state_offset);
    // As the written time: the silence of a kept-open drain is no part of the stream.
    const int64_t end = c->drained_end_frames.load();
    // A negative end means that no drain has noted one. With an end of 48000, 52096 frames written
    // and 47000 played, written becomes 48000 and queued 1000; once 49000 have played, queued is 0
    // rather than negative.
    if (end >= 0 && clock->written_frames > end) {
        clock->written_frames = end;
        clock->queued_frames = end > clock->played_frames ? end - clock->played_frames : 0;
    }
    return 0;
}

// The state word is handed to the caller untranslated, so the public flags must have the
// protocol's values.
static_assert(ZORVALIN_CLOCK_STREAM_OPEN == clock_stream_open && ZORVALIN_CLOCK_PAUSED == clock_paused &&
              ZORVALIN_CLOCK_RUNNING == clock_running);
static_assert(ZORVALIN_MAX_DEVICE_RATES == device_info_max_rates);
static_assert(ZORVALIN_DEVICE_BUSY == device_info_busy);

int32_t zorvalin_device_info(ZorvalinClient* c, int32_t driver_index, ZorvalinDeviceInfo* info) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    if (info == nullptr) return ZORVALIN_BAD_ARGUMENT;
    std::memset(info, 0, sizeof *info);
    std::lock_guard<std::mutex> hold(c->control_channel);
    store_word(c->view, control_argument1_offset, driver_index);
    // Set before the request: a server that does not know the command leaves the -1 standing, and
    // the check after the exchange sees it.
    store_word(c->view, device_info_answer_offset, -1);
    if (!control_exchange_locked(c, control_device_info)) return gone_answer();
    if (load_word(c->view, device_info_answer_offset) != 0) return ZORVALIN_NOT_SUPPORTED;
    const uint8_t* v = c->view;
    // The call answers 0 whatever this holds, so callers have to look at the reason as well as the
    // return value.
    info->reason = load_word(v, device_info_reason_offset);
    info->outputs = load_word(v, device_info_outputs_offset);
    info->inputs = load_word(v, device_info_inputs_offset);
    info->output_sample_type = load_word(v, device_info_sample_type_offset);
    info->buffer_min_frames = load_word(v, device_info_buffer_min_offset);
    info->buffer_max_frames = load_word(v, device_info_buffer_max_offset);
    info->buffer_preferred_frames = load_word(v, device_info_buffer_preferred_offset);
    info->buffer_granularity = load_word(v, device_info_buffer_granularity_offset);
    info->output_latency_frames = load_word(v, device_info_output_latency_offset);
    info->current_rate = load_word(v, device_info_current_rate_offset);
    const int32_t count = load_word(v, device_info_rate_count_offset);
    // Limited before it bounds the loop: a count of -3 becomes 0, and one above the maximum
    // becomes the maximum.
    info->rate_count = count < 0 ? 0 : (count > ZORVALIN_MAX_DEVICE_RATES ? ZORVALIN_MAX_DEVICE_RATES : count);
    for (int32_t k = 0; k < info->rate_count; ++k) {
        info->rates[k] = load_word(v, device_info_rates_offset + 4 * static_cast<size_t>(k));
    }
    std::memcpy(info->driver_name, v + device_info_name_offset, sizeof info->driver_name);
    // The copy takes the full size of the field, so a name that fills it would have no terminator
    // without this.
    info->driver_name[sizeof info->driver_name - 1] = '\0';
    std::memcpy(info->driver_message, v + device_info_message_offset, sizeof info->driver_message);
    info->driver_message[sizeof info->driver_message - 1] = '\0';
    return 0;
}
