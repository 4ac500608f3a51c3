// What a definition's device takes, kept per user between runs so that opening the PCM
// (which every program does to probe, often several times, without playing) needs no
// server. A running server refreshes it whenever it opens a stream.
//
// One small text file per definition under $XDG_CACHE_HOME/zorvalin/ (~/.cache/zorvalin/
// without it), named after a hash of what the answer depends on (the driver setting, the
// driver list folder, the server program), private to the user, written to a temporary
// file and renamed over the old one, and read defensively: anything malformed, foreign or
// out of range is no answer at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_config.h"

struct DeviceCaps {
    int32_t driver_index = -1;
    std::string driver_name;
    int32_t outputs = 0;
    std::vector<int32_t> rates;  // ascending, of the standard rates
    int32_t buffer_preferred = 0;
    int32_t latency_frames = 0;
};

// What the answer depends on: the driver setting, the driver list the server reads
// (ZORVALIN_DRIVER_DIR) and the server program.
std::string device_cache_key(const PluginConfig& config);

// The file for key in folder; folder "" takes the user's cache folder. "" when there is none.
std::string device_cache_path(const std::string& key, const std::string& folder = "");

// The text of a cache file and its reading. Reading answers false for anything but a
// well-formed file of this key with values in range.
std::string device_caps_text(const std::string& key, const DeviceCaps& caps);
bool device_caps_parse(const std::string& text, const std::string& key, DeviceCaps& caps);

// Whole files: false when the file is missing, unreadable, not the user's own, or malformed.
bool device_cache_read(const std::string& path, const std::string& key, DeviceCaps& caps);
// Makes the folder (mode 0700) when missing; false when it cannot write.
bool device_cache_write(const std::string& path, const std::string& key, const DeviceCaps& caps);
