// The ALSA sample formats the plug-in offers and how each reaches the server: as it is
// (the server converts U8, S16_LE, S24_3LE, S32_LE, FLOAT_LE and FLOAT64_LE itself), or,
// for S24_LE (24 bits in the low three bytes of four), shifted into S32_LE, which is exact.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>

struct StreamFormat {
    snd_pcm_format_t alsa = SND_PCM_FORMAT_UNKNOWN;
    int32_t bits_word = 0;       // the open command's bits: 8, 16, 24, 32, -32, -64
    int32_t sample_bytes = 0;    // bytes of one sample in the ALSA buffer (and to the server)
    bool shift_24_to_32 = false; // S24_LE: each sample goes as its value << 8
};

// The formats offered, in order of preference.
extern const snd_pcm_format_t offered_formats[7];

// The stream format for an ALSA format; alsa is SND_PCM_FORMAT_UNKNOWN when not offered.
StreamFormat stream_format(snd_pcm_format_t format);

// S24_LE samples (the low 24 bits of each 32-bit word, the top byte ignored) into S32_LE.
void shift_24_to_32(const uint8_t* from, uint8_t* to, size_t samples);
