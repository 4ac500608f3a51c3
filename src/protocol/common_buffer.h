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

inline int32_t load_word(const uint8_t* block, size_t offset) {
    int32_t word;
    std::memcpy(&word, block + offset, sizeof word);
    return word;
}

inline void store_word(uint8_t* block, size_t offset, int32_t word) {
    std::memcpy(block + offset, &word, sizeof word);
}
