// The shared block "zorvalin Common_Buff" and the named events of the two request/reply
// channels: names, byte offsets and command codes, as the client and the server both see
// them. All words are 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/open_failure.h"

constexpr size_t common_buffer_size = 16777216;

constexpr const char* common_buffer_name = "zorvalin Common_Buff";
constexpr const char* control_request_event_name = "zorvalin Server_Msg";
constexpr const char* control_reply_event_name = "zorvalin Server_RetMsg";
constexpr const char* realtime_request_event_name = "zorvalin Server_RealTime_Msg";
constexpr const char* realtime_reply_event_name = "zorvalin Server_RealTime_RetMsg";
constexpr const char* client_ready_event_name = "zorvalin Client_ReadyServer";

// Real-time channel: offsets 4 to 67.
constexpr size_t realtime_command_offset = 4;
constexpr size_t realtime_argument_offset = 8;  // driver index (command 1)
constexpr size_t settings_offset = 8;           // thirteen settings words (command 3)
constexpr int32_t settings_word_count = 13;
constexpr size_t driver_name_offset = 4;
constexpr int32_t driver_name_bytes = 64;

// Control channel: offset 0 and offsets 260 onward.
constexpr size_t keep_open_request_offset = 0;
constexpr size_t control_command_offset = 260;
constexpr size_t control_argument1_offset = 264;
constexpr size_t control_argument2_offset = 268;
constexpr size_t control_argument3_offset = 272;
constexpr size_t pcm_data_offset = 268;
constexpr int32_t max_pcm_bytes = static_cast<int32_t>(common_buffer_size - pcm_data_offset);

enum ControlCommand : int32_t {
    control_quit = 2,
    control_open_stream = 5,
    control_end_stream = 6,
    control_writable_bytes = 7,
    control_write = 8,
    control_is_playing = 9,
    control_pause = 10,
    control_seek = 11,
};

enum RealtimeCommand : uint32_t {
    realtime_driver_count = 0,
    realtime_driver_name = 1,
    realtime_store_settings = 3,
    realtime_reset_request = 4,
    realtime_play_position = 12,
    realtime_written_time = 13,
    realtime_open_failure = 14,
    realtime_underruns = 15,
};

// Real-time command 15: the frames of silence the device played since the stream's open
// because the rings ran dry, a signed 64-bit count as two words, low word first. The
// answer word reads 0 once answered; a server without the command leaves 15 there.
constexpr size_t underruns_answer_offset = 4;
constexpr size_t underruns_low_offset = 8;
constexpr size_t underruns_high_offset = 12;

// Real-time command 14: why the last stream open failed, answered in the real-time area.
// The answer word reads 0 once the server has answered; a server without the command
// leaves the code 14 there.
constexpr size_t open_failure_answer_offset = 4;
constexpr size_t open_failure_reason_offset = 8;         // OpenFailureReason
constexpr size_t open_failure_outputs_offset = 12;       // the device's outputs, 0 unknown
constexpr size_t open_failure_rate_offset = 16;          // the rate asked of the device, 0 unknown
constexpr size_t open_failure_channels_offset = 20;      // the outputs the stream needs
constexpr size_t open_failure_first_channel_offset = 24; // the first output it was to use
constexpr size_t open_failure_message_offset = 28;       // the driver's own text, NUL-terminated
constexpr int32_t open_failure_message_bytes = 124;


// Order of the settings words from settings_offset on; the client stores and the server
// reads each word by its name here.
enum SettingsWord : int32_t {
    setting_client_window,
    setting_driver_index,
    setting_process_priority,
    setting_thread_priority,
    setting_buffer_depth,
    setting_first_channel,
    setting_keep_device_open,
    setting_mono_to_stereo,
    setting_input_monitor,
    setting_resample_enabled,
    setting_resampler_priority,
    setting_resample_rate,
    setting_resample_quality,
};
static_assert(setting_resample_quality + 1 == settings_word_count);

constexpr size_t settings_word_offset(SettingsWord word) {
    return settings_offset + 4 * static_cast<size_t>(word);
}

inline int32_t load_word(const uint8_t* block, size_t offset) {
    int32_t word;
    std::memcpy(&word, block + offset, sizeof word);
    return word;
}

inline void store_word(uint8_t* block, size_t offset, int32_t word) {
    std::memcpy(block + offset, &word, sizeof word);
}
