// The real-time channel's commands: the driver list, the settings, a reset request, the two
// time readings and why the last open failed; and the failure notice's listener.
#include <cstring>

#include "client_record.h"
#include "protocol/common_buffer.h"
#include "protocol/settings_words.h"
#include "zorvalin/client.h"

int32_t realtime_query(ZorvalinClient* c, int32_t code) {
    std::lock_guard<std::mutex> hold(c->realtime_channel);
    if (!realtime_exchange_locked(c, code)) return gone_answer();
    return load_word(c->view, realtime_command_offset);
}

int32_t zorvalin_driver_count(ZorvalinClient* c) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    return realtime_query(c, realtime_driver_count);
}

int32_t zorvalin_driver_name(ZorvalinClient* c, int32_t index, char name[ZORVALIN_DRIVER_NAME_BYTES]) {
    if (name != nullptr) name[0] = '\0';
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    if (name == nullptr) return ZORVALIN_BAD_ARGUMENT;
    std::lock_guard<std::mutex> hold(c->realtime_channel);
    // The server writes the name over the command word; a word that still reads 1 afterwards
    // (with a zero byte behind it) means it wrote nothing: no such driver.
    std::memset(c->view + driver_name_offset, 0, driver_name_bytes);
    store_word(c->view, realtime_argument_offset, index);
    if (!realtime_exchange_locked(c, realtime_driver_name)) return gone_answer();
    if (load_word(c->view, realtime_command_offset) == realtime_driver_name) return 0;
    std::memcpy(name, c->view + driver_name_offset, driver_name_bytes);
    name[driver_name_bytes - 1] = '\0';
    return 1;
}

int32_t zorvalin_store_settings(ZorvalinClient* c, const ZorvalinSettings* settings) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    if (settings == nullptr) return ZORVALIN_BAD_ARGUMENT;
    const ZorvalinSettings& s = *settings;
    // The window travels as a 32-bit word that the server widens with its sign.
    if (s.client_window != static_cast<int64_t>(static_cast<int32_t>(s.client_window))) {
        return ZORVALIN_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> hold(c->realtime_channel);
    store_settings_words(c->view, s);
    if (!realtime_exchange_locked(c, realtime_store_settings)) return gone_answer();
    c->keep_open_setting = s.keep_device_open != 0;
    std::lock_guard<std::mutex> copy(c->settings_copy);
    c->settings = s;
    c->settings_stored = true;
    return 0;
}

int32_t zorvalin_request_reset(ZorvalinClient* c) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    std::lock_guard<std::mutex> hold(c->realtime_channel);
    return realtime_exchange_locked(c, realtime_reset_request) ? 0 : gone_answer();
}

int32_t zorvalin_play_position_ms(ZorvalinClient* c) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    return realtime_query(c, realtime_play_position);
}

int32_t zorvalin_written_time_ms(ZorvalinClient* c) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    const int32_t written = realtime_query(c, realtime_written_time);
    // The server counts the silence a kept-open drain writes behind the end; the stream
    // ends where the drain noted it.
    const int32_t end = c->drained_end_ms.load();
    return !is_gone_answer(written) && end >= 0 && written > end ? end : written;
}

int32_t zorvalin_open_failure(ZorvalinClient* c, ZorvalinOpenFailure* failure) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    if (failure == nullptr) return ZORVALIN_BAD_ARGUMENT;
    std::memset(failure, 0, sizeof *failure);
    std::lock_guard<std::mutex> hold(c->realtime_channel);
    if (!realtime_exchange_locked(c, realtime_open_failure)) return gone_answer();
    // A server without the command answers without touching the block.
    if (load_word(c->view, open_failure_answer_offset) != 0) return ZORVALIN_NOT_SUPPORTED;
    failure->reason = load_word(c->view, open_failure_reason_offset);
    failure->device_outputs = load_word(c->view, open_failure_outputs_offset);
    failure->rate = load_word(c->view, open_failure_rate_offset);
    failure->channels = load_word(c->view, open_failure_channels_offset);
    failure->first_channel = load_word(c->view, open_failure_first_channel_offset);
    std::memcpy(failure->driver_message, c->view + open_failure_message_offset,
                sizeof failure->driver_message);
    failure->driver_message[sizeof failure->driver_message - 1] = '\0';
    return 0;
}

int64_t zorvalin_underrun_frames(ZorvalinClient* c) {
    if (c == nullptr) return ZORVALIN_NO_ANSWER;
    std::lock_guard<std::mutex> hold(c->realtime_channel);
    if (!realtime_exchange_locked(c, realtime_underruns)) return gone_answer();
    if (load_word(c->view, underruns_answer_offset) != 0) return ZORVALIN_NOT_SUPPORTED;
    const uint32_t low = static_cast<uint32_t>(load_word(c->view, underruns_low_offset));
    const uint32_t high = static_cast<uint32_t>(load_word(c->view, underruns_high_offset));
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

int64_t zorvalin_notice_window(ZorvalinClient* c) {
    if (c == nullptr) return 0;
    if (c->notices == nullptr) c->notices = failure_notice_listen();
    return c->notices != nullptr ? failure_notice_window(c->notices) : 0;
}

int32_t zorvalin_wait_failure_notice(ZorvalinClient* c, int32_t timeout_ms) {
    return c != nullptr && c->notices != nullptr && failure_notice_wait(c->notices, timeout_ms) ? 1 : 0;
}
