// Where the player's PCM comes from: an audio file or the demonstration signal, read as
// interleaved little-endian frames in the format handed to the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AudioFormat {
    int32_t rate = 0;
    int32_t bits = 0;  // 8 (unsigned), 16, 24, 32 integer; -32, -64 floating point
    int32_t channels = 0;
    int64_t frames = 0;  // -1: a stream whose length is known only at its end

    int32_t frame_bytes() const { return (bits < 0 ? -bits : bits) / 8 * channels; }
};

struct AudioSource {
    std::string name;     // what the progress line shows
    AudioFormat format;
    std::string warning;  // something the listener should know, e.g. a truncated file
    // Short names of the channels where the file gives them ("L", "R", "C", "LFE", "Ls",
    // "Rs", "Lb", "Rb", ...); empty: the usual order for the channel count.
    std::vector<std::string> channel_names;
    void* state = nullptr;
    // Reads up to frames whole frames into bytes; answers the frames read, 0 at the end,
    // -1 on a read error.
    int64_t (*read)(void* state, uint8_t* bytes, int64_t frames) = nullptr;
    // Moves to a frame (0 .. format.frames); false when the source cannot get there.
    bool (*seek)(void* state, int64_t frame) = nullptr;
    void (*close)(void* state) = nullptr;
};

// Opens a file with the reader this build plays files with (libsndfile where the build has
// it, otherwise the WAV reader). False with a one-line reason in problem.
bool open_audio_file(const std::string& path, AudioSource& source, std::string& problem);
// The reader open_audio_file uses, for messages.
const char* audio_file_reader_name();

// Reads a stream from an open descriptor with the reader this build plays files with; its
// length is unknown (frames -1). Builds without libsndfile refuse, with the reason.
bool open_audio_descriptor(int descriptor, const std::string& name, AudioSource& source,
                           std::string& problem);

// What "-" on the command line reads: standard input, as raw PCM of raw_format when its
// rate is set, else as a stream the file reader knows.
bool open_standard_input(const AudioFormat& raw_format, AudioSource& source, std::string& problem);

// The portable WAV reader: integer PCM (8, 16, 24, 32 bits), IEEE float (32, 64 bits),
// WAVE_FORMAT_EXTENSIBLE included.
bool open_wav_file(const std::string& path, AudioSource& source, std::string& problem);

// A short demonstration signal, stereo 32-bit float at the given rate.
void open_demo_signal(int32_t rate, AudioSource& source);

void close_audio_source(AudioSource& source);

// "44100 Hz, 16-bit, 2 channels" and the like.
std::string describe_format(const AudioFormat& format);

// The name shown for a path: its last component.
std::string display_name(const std::string& path);

// The common reason for a file that cannot be opened at all; empty when it can.
std::string unreadable_file_problem(const std::string& path);
