// Reads the sim driver's WAV recordings back as one value per sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WavContents {
    bool ok = false;
    int32_t channels = 0;
    int32_t rate = 0;
    int32_t bits = 0;
    bool is_float = false;
    // Interleaved samples: integers as they are, floats as their values.
    std::vector<double> samples;
};

WavContents read_wav(const std::string& path);

// Removes every frame whose samples are all zero (the host's silence).
std::vector<double> without_silent_frames(const std::vector<double>& samples, int32_t channels);
