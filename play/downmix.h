// Mixing a file down to the outputs a device offers, in binary64, before the server sees it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_source.h"

struct DownmixMatrix {
    int32_t inputs = 0;
    int32_t outputs = 0;
    std::vector<double> gains;  // outputs x inputs: output o is the sum of gains[o * inputs + i] x input i
    std::vector<std::string> input_names;
    std::vector<std::string> output_names;
};

// The names of a file's channels when the file gives none: WAVE's order for 5.1 (L R C LFE
// Ls Rs) and 7.1 (L R C LFE Lb Rb Ls Rs), L R for stereo, numbers otherwise.
std::vector<std::string> default_channel_names(int32_t channels);

// The mix of a file's channels (named as the file names them; empty: the default order)
// down to outputs channels. No output's gains add up to more than 1, so full-scale inputs
// cannot clip.
DownmixMatrix downmix_matrix(const std::vector<std::string>& channel_names, int32_t inputs,
                             int32_t outputs);

// "downmix 6 -> 2 channels: L = 0.414 L + 0.293 C + 0.293 Ls, R = ...".
std::string describe_downmix(const DownmixMatrix& matrix);

// Replaces source by one that reads it and hands out the mix as 64-bit float frames; the
// new source owns the old one.
bool wrap_in_downmix(AudioSource& source, const DownmixMatrix& matrix);
