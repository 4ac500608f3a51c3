// The ALSA sample formats the driver plays and the ASIO sample types that carry them. Each
// pair holds the same bytes, so the driver only interleaves the host's halves: whatever the
// engine converted to is what the device receives.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <string>

#include "asio/asio.h"

struct AlsaFormat {
    snd_pcm_format_t format;
    ASIOSampleType type;
    int32_t bytes;  // of one sample
    const char* name;
};

// The formats in the order the driver prefers them when the device takes several: the
// integer formats a DAC takes natively, widest first, then floating point, and 16-bit last
// as the least precise; little-endian before big-endian.
const AlsaFormat* alsa_formats_preferred(int32_t& count);

// The entry of a format, or nullptr for one the driver does not play.
const AlsaFormat* alsa_format_of(snd_pcm_format_t format);
// By ALSA's name of the format (S24_3LE, FLOAT_LE, ...), or nullptr.
const AlsaFormat* alsa_format_by_name(const std::string& name);
