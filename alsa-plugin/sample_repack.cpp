/*
 * Maps an ALSA format to the sample layout announced to the server, and repacks the one format
 * whose layout must change on the way.
 */
#include "sample_repack.h"

#include <cstring>

const snd_pcm_format_t offered_formats[7] = {
    SND_PCM_FORMAT_S16_LE,  SND_PCM_FORMAT_S24_3LE,   SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_FLOAT_LE,
    SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_FLOAT64_LE, SND_PCM_FORMAT_U8};

StreamFormat stream_format(snd_pcm_format_t format) {
    StreamFormat f;
    f.alsa = format;
    switch (format) {
    case SND_PCM_FORMAT_U8: f.bits_word = 8; f.sample_bytes = 1; break;
    case SND_PCM_FORMAT_S16_LE: f.bits_word = 16; f.sample_bytes = 2; break;
    case SND_PCM_FORMAT_S24_3LE: f.bits_word = 24; f.sample_bytes = 3; break;
    // Announced as 32 bits because the samples go out shifted; both forms take four bytes, so
    // buffer sizes stay the same.
    case SND_PCM_FORMAT_S24_LE:
        f.bits_word = 32;
        f.sample_bytes = 4;
        f.shift_24_to_32 = true;
        break;
    case SND_PCM_FORMAT_S32_LE: f.bits_word = 32; f.sample_bytes = 4; break;
    case SND_PCM_FORMAT_FLOAT_LE: f.bits_word = -32; f.sample_bytes = 4; break;
    case SND_PCM_FORMAT_FLOAT64_LE: f.bits_word = -64; f.sample_bytes = 8; break;
    default: f.alsa = SND_PCM_FORMAT_UNKNOWN; break;
    }
    return f;
}

void shift_24_to_32(const uint8_t* from, uint8_t* to, size_t samples) {
    for (size_t i = 0; i < samples; ++i) {
        uint32_t word;
        std::memcpy(&word, from + 4 * i, 4);
        // The top byte falls out and the sign moves from bit 23 to bit 31: 0x00FFFFFF (-1) becomes
        // 0xFFFFFF00 (-256).
        word <<= 8;
        std::memcpy(to + 4 * i, &word, 4);
    }
}
