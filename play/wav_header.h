// The header of a WAV file: where its samples are and how they are laid out.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

struct WavLayout {
    int32_t rate = 0;
    int32_t bits = 0;  // the bits word handed to the server: negative for floating point
    int32_t channels = 0;
    int32_t block_align = 0;
    int64_t data_offset = 0;
    int64_t frames = 0;       // whole frames present in the file
    bool truncated = false;   // the data chunk claims more bytes than the file holds
    int64_t declared_frames = 0;
};

// Reads the RIFF header, the fmt chunk and the position of the data chunk from a stream
// of file_size bytes. False with a one-line reason in problem for anything that is not a
// WAV file this player can hand to the server.
bool read_wav_header(std::istream& file, int64_t file_size, WavLayout& layout,
                     std::string& problem);

// "the file is truncated: N of M frames are present" for a layout whose data chunk claims
// more than the file holds; empty otherwise.
std::string wav_truncation_warning(const WavLayout& layout);
// The same for the WAV file at path; empty for a whole file or anything that is not WAV.
std::string wav_file_truncation_warning(const std::string& path);
