// The shared block's layout: the byte offsets of both request/reply channels, as the client
// and the server both see them. All words are 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/command_codes.h"
#include "protocol/open_failure.h"

constexpr size_t common_buffer_size = 16777216;

// Real-time channel: offsets 4 to 67.
constexpr size_t realtime_command_offset = 4;
constexpr size_t realtime_argument_offset = 8;  // driver index (command 1)
constexpr size_t settings_offset = 8;           // the settings words (command 3), see settings_words.h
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

// Real-time command 16: the stream's clock, 64-bit counts as two words, low word first.
// The answer word reads 0 once answered; a server without the command leaves 16 there.
constexpr size_t clock_answer_offset = 4;
constexpr size_t clock_played_offset = 8;    // frames at the stream rate
constexpr size_t clock_written_offset = 16;  // whole frames taken
constexpr size_t clock_queued_offset = 24;   // written - played, 0 or more
constexpr size_t clock_underruns_offset = 32;  // frames at the device rate
constexpr size_t clock_stream_rate_offset = 40;
constexpr size_t clock_device_rate_offset = 44;
constexpr size_t clock_state_offset = 48;    // ClockState bits
enum ClockState : int32_t { clock_stream_open = 1, clock_paused = 2, clock_running = 4 };

// Control command 12 (argument 1: the driver index): what the driver's device takes,
// answered behind the control words. The answer word reads 0 once answered; the client
// stores -1 there first, which a server without the command leaves.
constexpr size_t device_info_answer_offset = 276;
constexpr size_t device_info_reason_offset = 280;  // OpenFailureReason, or device_busy
constexpr size_t device_info_outputs_offset = 284;
constexpr size_t device_info_inputs_offset = 288;
constexpr size_t device_info_sample_type_offset = 292;  // of the first output
constexpr size_t device_info_buffer_min_offset = 296;
constexpr size_t device_info_buffer_max_offset = 300;
constexpr size_t device_info_buffer_preferred_offset = 304;
constexpr size_t device_info_buffer_granularity_offset = 308;
constexpr size_t device_info_output_latency_offset = 312;
constexpr size_t device_info_current_rate_offset = 316;
constexpr size_t device_info_rate_count_offset = 320;
constexpr size_t device_info_rates_offset = 324;  // rate_count words, ascending
constexpr int32_t device_info_max_rates = 24;
constexpr size_t device_info_name_offset = device_info_rates_offset + 4 * device_info_max_rates;
constexpr size_t device_info_message_offset = device_info_name_offset + driver_name_bytes;
constexpr int32_t device_info_message_bytes = 124;
// The reason when another driver's device is open: the driver asked about cannot be loaded.
constexpr int32_t device_info_busy = 12;
// The rates a device is asked about, ascending.
constexpr int32_t standard_rates[] = {8000,  11025,  16000,  22050,  24000,  32000,
                                      44100, 48000,  64000,  88200,  96000,  176400,
                                      192000, 352800, 384000, 705600, 768000};
static_assert(sizeof standard_rates / sizeof standard_rates[0] <= device_info_max_rates);

// Control command 13 (argument 1: the bytes wanted): the writable bytes in the result word,
// or paused_answer; when they are fewer than wanted, the server sets the room event once
// the device has made the room (or something else makes waiting pointless). The answer
// word reads 0 once answered; the client stores -1 there first.
constexpr size_t arm_writable_answer_offset = 268;
constexpr int32_t paused_answer = -4;

// Control command 14 (argument 1: the byte count, the PCM from 268 on, as command 8; the
// bytes wanted at offset 256): the write, then command 13's answer and arming, in one
// exchange. The result word holds the writable bytes after the write, paused_answer, or
// no_stream_answer.
constexpr size_t write_and_arm_wanted_offset = 256;
constexpr int32_t no_stream_answer = -6;

inline int32_t load_word(const uint8_t* block, size_t offset) {
    int32_t word;
    std::memcpy(&word, block + offset, sizeof word);
    return word;
}

inline void store_word(uint8_t* block, size_t offset, int32_t word) {
    std::memcpy(block + offset, &word, sizeof word);
}

inline int64_t load_wide(const uint8_t* block, size_t offset) {
    const uint64_t low = static_cast<uint32_t>(load_word(block, offset));
    const uint64_t high = static_cast<uint32_t>(load_word(block, offset + 4));
    return static_cast<int64_t>(high << 32 | low);
}

inline void store_wide(uint8_t* block, size_t offset, int64_t value) {
    const uint64_t bits = static_cast<uint64_t>(value);
    store_word(block, offset, static_cast<int32_t>(bits & 0xFFFFFFFFu));
    store_word(block, offset + 4, static_cast<int32_t>(bits >> 32));
}
