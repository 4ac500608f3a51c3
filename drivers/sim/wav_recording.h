// The sim's recording of what the host delivered: the output halves, appended after every
// buffer switch to an interleaved WAV file.
//
// Encoding: when every recorded channel has the same sample type, the file holds the
// device's samples as they are, with MSB types stored as their little-endian twins (WAV is
// little-endian; the values are unchanged): 16-, 24- and 32-bit PCM for the integer types
// (the 32-bit containers of the 16/18/20/24-bit types are stored whole, as 32-bit PCM) and
// IEEE float for the 32- and 64-bit float types. Channels of mixed types are decoded to
// full scale and stored as 64-bit IEEE float. The header is the plain 44-byte one (RIFF,
// a 16-byte fmt chunk, data), brought up to date at every stop and when the file ends.
//
// The first file of a driver object is the configured path; each later one (after a new set
// of buffers or a rate change) inserts "-2", "-3", ... before the extension.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "asio/asio.h"

struct WavRecording {
    std::string base_path;
    int32_t files_started = 0;
    std::FILE* file = nullptr;
    uint32_t rate = 0;
    std::vector<ASIOSampleType> channel_types;  // the device's types, one per channel
    bool decode_to_float64 = false;
    uint16_t format_tag = 0;
    uint16_t bits = 0;
    uint32_t data_bytes = 0;
    bool size_limit_reached = false;
    std::vector<uint8_t> scratch;
};

// The path of the file-th file (1 for the first).
std::string wav_recording_path(const std::string& base_path, int32_t file);

// Appends frames of every channel (channel_data[c] points at channel c's half). Starts a
// file when none is open or the rate changed. Does nothing without a base path.
void wav_recording_append(WavRecording& recording, const std::vector<const uint8_t*>& channel_data,
                          const std::vector<ASIOSampleType>& channel_types, int32_t frames,
                          double rate);
// Brings the header up to date and flushes: the file is complete as it stands.
void wav_recording_flush(WavRecording& recording);
// Flushes and closes the file; the next append starts a new one.
void wav_recording_finish(WavRecording& recording);
