// Reads WAV files back (the sim driver's recordings, the player's renders): the format, the
// data bytes as they are, and one value per sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WavContents {
    bool ok = false;  // a fmt and a data chunk were found
    // The header a writer of plain PCM writes: fmt (16 bytes) then data, the RIFF and data
    // sizes those of the file, block align and byte rate agreeing with the format.
    bool plain_header = false;
    uint16_t format_tag = 0;
    int32_t channels = 0;
    int32_t rate = 0;
    int32_t bits = 0;
    bool is_float = false;
    std::vector<uint8_t> data;  // the data chunk's bytes
    // Interleaved samples: integers as they are, floats as their values.
    std::vector<double> samples;
};

WavContents read_wav(const std::string& path);

// Removes every frame whose samples are all zero (the host's silence).
std::vector<double> without_silent_frames(const std::vector<double>& samples, int32_t channels);
