// zorvalin-play's command line: what to play and the settings to hand the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PlayerOptions {
    std::vector<std::string> files;
    bool list_drivers = false;
    bool show_help = false;
    bool show_version = false;
    bool quiet = false;
    bool demo = false;               // play the built-in demonstration signal
    int32_t demo_rate = 48000;
    std::string driver;              // index or (part of a) name; empty: the first driver
    int32_t buffer_depth = 4;
    int32_t first_channel = 0;
    bool mono_to_stereo = false;
    bool downmix = false;
    // --raw: standard input ("-") holds raw interleaved little-endian PCM of this format.
    bool raw = false;
    int32_t raw_rate = 0;
    int32_t raw_bits = 0;            // 8 (unsigned), 16, 24, 32; -32, -64 floating point
    int32_t raw_channels = 0;            // mix files down to the outputs the device offers
    bool keep_device_open = true;    // gapless playback between files of one format
    bool restart = true;             // start the server again when its driver crashes
    bool resample = false;
    int32_t resample_rate = 0;
    int32_t resample_quality = 1;
    int32_t process_priority = 0;    // 0 normal, 1 high, 2 real-time
    int32_t thread_priority = 0;     // 0 normal, 1 above normal, 2 highest, 3 time-critical
    int32_t resampler_priority = 0;  // as thread_priority
    // Options given that do nothing without another, each said as a warning.
    std::vector<std::string> warnings;
};

// Fills options from argv[1..argc-1]. False with a one-line reason in error when the
// command line cannot be used.
bool parse_player_options(int argc, const char* const* argv, PlayerOptions& options,
                          std::string& error);

// The --help text.
const char* player_usage();
// "zorvalin-play 0.1.0".
const char* player_version_text();
