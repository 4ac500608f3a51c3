// The settings words of real-time command 3: one row per setting, in block order. The
// client's store, the server's load, the layout checks of the public record and the
// engine's settings are all made from this table, so a new setting is one more row here
// (its name is also its name in ZorvalinSettings and in the engine).
//
// X(name, block offset, kind, value before any settings arrive)
//   window   a window handle: a 32-bit word the server widens with its sign, stored only
//            when non-zero (0 keeps the one sent before)
//   integer  a signed word, stored as sent
//   flag     any non-zero word is stored as 1
//   hertz    a rate, stored as an unsigned word
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/common_buffer.h"

#define ZORVALIN_SETTINGS_WORDS(X)            \
    X(client_window, 8, window, 0)            \
    X(driver_index, 12, integer, 0)           \
    X(process_priority, 16, integer, 0)       \
    X(thread_priority, 20, integer, 0)        \
    X(buffer_depth, 24, integer, 0)           \
    X(first_channel, 28, integer, 0)          \
    X(keep_device_open, 32, flag, 0)          \
    X(mono_to_stereo, 36, flag, 0)            \
    X(input_monitor, 40, flag, 0)             \
    X(resample_enabled, 44, flag, 0)          \
    X(resampler_priority, 48, integer, 0)     \
    X(resample_rate, 52, hertz, 0)            \
    X(resample_quality, 56, integer, 0)

// The words' order, from settings_offset on.
enum SettingsWord : int32_t {
#define ZORVALIN_SETTING_ENUM(name, offset, kind, initial) setting_##name,
    ZORVALIN_SETTINGS_WORDS(ZORVALIN_SETTING_ENUM)
#undef ZORVALIN_SETTING_ENUM
    settings_word_count
};

constexpr size_t settings_word_offset(SettingsWord word) {
    return settings_offset + 4 * static_cast<size_t>(word);
}

// Each row's offset is the one its place in the table gives, and the words end before the
// control channel's area.
#define ZORVALIN_SETTING_PLACE(name, offset, kind, initial) \
    static_assert(settings_word_offset(setting_##name) == (offset), "settings row out of place");
ZORVALIN_SETTINGS_WORDS(ZORVALIN_SETTING_PLACE)
#undef ZORVALIN_SETTING_PLACE
static_assert(settings_offset + 4 * settings_word_count <= control_command_offset);

// The words as they travel, one int32 each.
struct StreamSettings {
#define ZORVALIN_SETTING_WORD(name, offset, kind, initial) int32_t name;
    ZORVALIN_SETTINGS_WORDS(ZORVALIN_SETTING_WORD)
#undef ZORVALIN_SETTING_WORD
};

// Writes every setting of a record whose members carry the table's names (the public
// ZorvalinSettings, or StreamSettings) into the block, each as its 32-bit word.
template <class Record>
void store_settings_words(uint8_t* block, const Record& s) {
#define ZORVALIN_SETTING_STORE(name, offset, kind, initial) \
    store_word(block, settings_word_offset(setting_##name), static_cast<int32_t>(s.name));
    ZORVALIN_SETTINGS_WORDS(ZORVALIN_SETTING_STORE)
#undef ZORVALIN_SETTING_STORE
}

inline StreamSettings load_settings_words(const uint8_t* block) {
    StreamSettings s;
#define ZORVALIN_SETTING_LOAD(name, offset, kind, initial) \
    s.name = load_word(block, settings_word_offset(setting_##name));
    ZORVALIN_SETTINGS_WORDS(ZORVALIN_SETTING_LOAD)
#undef ZORVALIN_SETTING_LOAD
    return s;
}

// Where a setting lies in the public ZorvalinSettings: the window first, widened to 64 bits,
// then the other words in block order.
constexpr size_t public_settings_offset(size_t block_offset) {
    return block_offset == settings_offset ? 0 : block_offset - settings_offset + 4;
}
constexpr size_t public_settings_size = 8 + 4 * (static_cast<size_t>(settings_word_count) - 1);
