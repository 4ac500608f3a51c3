// The engine's copies of the client's settings, made from the protocol's table: the live
// ones that the settings command stores (on another thread, so atomics: no word is ever seen
// half-written), and the copy the engine takes of them whole when it sets a device up.
#pragma once

#include <atomic>
#include <cstdint>

#include "protocol/settings_words.h"

// What each kind of settings word becomes in the engine.
using SettingValue_window = int64_t;
using SettingValue_integer = int32_t;
using SettingValue_flag = bool;
using SettingValue_hertz = uint32_t;

// A handle is sign-extended from the 32-bit word, as the system widens window handles.
inline void store_setting_window(std::atomic<int64_t>& to, int32_t word) {
    if (word != 0) to = static_cast<int64_t>(word);
}
inline void store_setting_integer(std::atomic<int32_t>& to, int32_t word) { to = word; }
inline void store_setting_flag(std::atomic<bool>& to, int32_t word) { to = word != 0; }
inline void store_setting_hertz(std::atomic<uint32_t>& to, int32_t word) {
    to = static_cast<uint32_t>(word);
}

// Atomics in both copies: the real-time thread and the driver's thread read the latched
// keep-open flag while the main thread may be latching.
struct EngineSettings {
#define ZORVALIN_ENGINE_SETTING(name, offset, kind, initial) \
    std::atomic<SettingValue_##kind> name{initial};
    ZORVALIN_SETTINGS_WORDS(ZORVALIN_ENGINE_SETTING)
#undef ZORVALIN_ENGINE_SETTING
};

// Stores the words as the settings command delivers them; nothing is validated or applied.
inline void store_live_settings(EngineSettings& live, const StreamSettings& s) {
#define ZORVALIN_STORE_SETTING(name, offset, kind, initial) store_setting_##kind(live.name, s.name);
    ZORVALIN_SETTINGS_WORDS(ZORVALIN_STORE_SETTING)
#undef ZORVALIN_STORE_SETTING
}

// The copy a device set-up takes, every setting at once.
inline void latch_settings(EngineSettings& latched, const EngineSettings& live) {
#define ZORVALIN_LATCH_SETTING(name, offset, kind, initial) latched.name = live.name.load();
    ZORVALIN_SETTINGS_WORDS(ZORVALIN_LATCH_SETTING)
#undef ZORVALIN_LATCH_SETTING
}
