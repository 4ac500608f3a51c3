/* The signal the raw client plays and the recording check expects: 16-bit stereo whose
 * samples are never 0, so that the check can drop the silence a device plays around (and,
 * after an underrun, inside) the stream without touching a frame of it. Its period, the
 * product of two primes, is far longer than the one second played, so a lost, repeated or
 * reordered frame always shows. */
#ifndef RAW_PATTERN_H
#define RAW_PATTERN_H

#include <stdint.h>

enum { raw_pattern_rate = 44100, raw_pattern_channels = 2, raw_pattern_frames = 44100 };

static inline int16_t raw_pattern_sample(int32_t frame, int32_t channel) {
    if (channel == 0) return (int16_t)(1 + frame % 30011);
    return (int16_t)(-1 - (frame * 7919) % 29989);
}

#endif
