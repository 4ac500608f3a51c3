// Builds without libsndfile play WAV files through the player's own reader.
#include "audio_source.h"

bool open_audio_file(const std::string& path, AudioSource& source, std::string& problem) {
    return open_wav_file(path, source, problem);
}

const char* audio_file_reader_name() { return "WAV reader"; }

bool open_audio_descriptor(int, const std::string&, AudioSource&, std::string& problem) {
    problem = "this build reads only raw PCM from standard input (--raw RATE:BITS:CHANNELS)";
    return false;
}
