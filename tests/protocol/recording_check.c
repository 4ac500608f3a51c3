/* recording_check: compares a WAV file that the sim driver recorded with the signal of
 * raw_pattern.h, or with the 16-bit stereo PCM a client wrote (a raw file in the machine's
 * byte order), bit for bit. The recording must be 16-bit stereo PCM at 44.1 kHz; frames
 * that are silent in both channels (the device's own silence, which the pattern never
 * contains) are left out of both, and what remains must be the expected frames, all of
 * them, in order, and nothing else.
 *
 * Usage: recording_check RECORDING.wav [WRITTEN.pcm]
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "raw_pattern.h"

/* Assembles a little-endian word byte by byte, so the result does not depend on the machine's byte
   order or on alignment. The casts come before the shifts because a byte of 128 or more shifted
   left by 24 would overflow an int. The bytes 44 AC 00 00 (hex) give 44100. */
static uint32_t u32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint16_t u16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

/* Returns the whole file in a malloc'd buffer that the caller frees, or NULL when opening,
   seeking, allocating or reading fails. The size is meaningful only with a non-NULL result. */
static uint8_t* read_file(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    uint8_t* bytes = NULL;
    long length;
    if (file == NULL) return NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        /* The extra byte keeps the request above zero, so an empty file cannot come back as NULL
           and pass for an unreadable one. */
        bytes = (uint8_t*)malloc((size_t)length + 1);
        if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
            free(bytes);
            bytes = NULL;
        }
        *size = (size_t)length;
    }
    fclose(file);
    return bytes;
}

/* Finds the chunk of that id after the RIFF header; NULL when there is none. */
static const uint8_t* chunk(const uint8_t* wav, size_t size, const char* id, uint32_t* length) {
    /* The first chunk follows the 12 bytes of "RIFF", the size and "WAVE"; check makes sure they
       are there before it calls. */
    size_t at = 12;
    while (at + 8 <= size) {
        uint32_t bytes = u32(wav + at + 4);
        if (memcmp(wav + at, id, 4) == 0) {
            *length = bytes;
            /* A chunk that claims more bytes than the file holds counts as missing, which keeps
               the caller's reads inside the buffer. */
            return at + 8 + bytes <= size ? wav + at + 8 : NULL;
        }
        /* Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14. */
        at += 8 + (size_t)bytes + (bytes & 1);
    }
    return NULL;
}

/* The expected sounding frames, left and right interleaved. */
typedef struct {
    /* Owned by the struct's user: both expect functions allocate it and main frees it. */
    int16_t* samples;
    int32_t frames;
} Expected;

static int expect_pattern(Expected* expected) {
    int32_t frame;
    expected->samples = (int16_t*)malloc(sizeof(int16_t) * 2 * raw_pattern_frames);
    if (expected->samples == NULL) return 0;
    for (frame = 0; frame < raw_pattern_frames; ++frame) {
        expected->samples[2 * frame] = raw_pattern_sample(frame, 0);
        expected->samples[2 * frame + 1] = raw_pattern_sample(frame, 1);
    }
    expected->frames = raw_pattern_frames;
    return 1;
}

/* Builds the expectation from the client's own bytes; an incomplete frame at the end is ignored. */
static int expect_written(const uint8_t* pcm, size_t size, Expected* expected) {
    size_t i;
    /* Room for every frame, even if none is silent. */
    expected->samples = (int16_t*)malloc(size + 4);
    expected->frames = 0;
    if (expected->samples == NULL) return 0;
    for (i = 0; i + 4 <= size; i += 4) {
        int16_t frame[2];
        /* The written file is in the machine's byte order, so the samples are copied as they are,
           unlike the WAV's, which go through u16. */
        memcpy(frame, pcm + i, sizeof frame);
        /* The same rule as in check: a silent frame kept here would be demanded of a recording
           that has its silence removed. */
        if (frame[0] == 0 && frame[1] == 0) continue;
        expected->samples[2 * expected->frames] = frame[0];
        expected->samples[2 * expected->frames + 1] = frame[1];
        ++expected->frames;
    }
    /* With nothing expected, a recording of pure silence would match, so this counts as a failure. */
    if (expected->frames == 0) fprintf(stderr, "recording_check: nothing sounding was written\n");
    return expected->frames > 0;
}

static int check(const uint8_t* wav, size_t size, const Expected* expected) {
    uint32_t format_bytes = 0, data_bytes = 0, i;
    const uint8_t* format;
    const uint8_t* data;
    int32_t frame = 0;
    if (size < 12 || memcmp(wav, "RIFF", 4) != 0 || memcmp(wav + 8, "WAVE", 4) != 0) {
        fprintf(stderr, "recording_check: not a WAV file\n");
        return 0;
    }
    format = chunk(wav, size, "fmt ", &format_bytes);
    data = chunk(wav, size, "data", &data_bytes);
    /* The last format field read below is the two bytes at offset 14, hence at least 16. */
    if (format == NULL || format_bytes < 16 || data == NULL) {
        fprintf(stderr, "recording_check: no format or no data chunk\n");
        return 0;
    }
    if (u16(format) != 1 || u16(format + 2) != raw_pattern_channels ||
        u32(format + 4) != raw_pattern_rate || u16(format + 14) != 16) {
        fprintf(stderr, "recording_check: format %u, %u channels, %lu Hz, %u bits\n", u16(format),
                u16(format + 2), (unsigned long)u32(format + 4), u16(format + 14));
        return 0;
    }
    /* Here i walks the recording while frame counts only sounding frames. After 100 silent frames,
       i is 400 and frame still 0, so the next pair is compared with the first expected one, (1,
       -1) for the pattern. */
    for (i = 0; i + 4 <= data_bytes; i += 4) {
        const int16_t left = (int16_t)u16(data + i);
        const int16_t right = (int16_t)u16(data + i + 2);
        if (left == 0 && right == 0) continue;
        /* Tested before the comparison, which would otherwise index past the expected samples. */
        if (frame >= expected->frames) {
            fprintf(stderr, "recording_check: more than %ld sounding frames\n",
                    (long)expected->frames);
            return 0;
        }
        if (left != expected->samples[2 * frame] || right != expected->samples[2 * frame + 1]) {
            fprintf(stderr, "recording_check: frame %ld is (%d, %d), expected (%d, %d)\n",
                    (long)frame, left, right, expected->samples[2 * frame],
                    expected->samples[2 * frame + 1]);
            return 0;
        }
        ++frame;
    }
    /* Extra frames were caught in the loop; this catches a recording that ends early. */
    if (frame != expected->frames) {
        fprintf(stderr, "recording_check: %ld of %ld frames recorded\n", (long)frame,
                (long)expected->frames);
        return 0;
    }
    return 1;
}

/* Exits with 0 on a match, 1 on a mismatch or an unreadable file and 2 on wrong usage. */
int main(int argc, char** argv) {
    size_t size = 0, written_size = 0;
    uint8_t* wav;
    uint8_t* written = NULL;
    Expected expected = {NULL, 0};
    int matched = 0;
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: recording_check RECORDING.wav [WRITTEN.pcm]\n");
        return 2;
    }
    wav = read_file(argv[1], &size);
    if (wav == NULL) {
        fprintf(stderr, "recording_check: cannot read %s\n", argv[1]);
        return 1;
    }
    if (argc == 3 && (written = read_file(argv[2], &written_size)) == NULL) {
        fprintf(stderr, "recording_check: cannot read %s\n", argv[2]);
        free(wav);
        return 1;
    }
    /* Without a second argument written is still NULL, which selects the pattern. */
    if (written != NULL ? expect_written(written, written_size, &expected)
                        : expect_pattern(&expected)) {
        matched = check(wav, size, &expected);
    }
    if (matched) printf("recording_check: all %ld frames, bit for bit\n", (long)expected.frames);
    free(expected.samples);
    free(written);
    free(wav);
    return matched ? 0 : 1;
}
