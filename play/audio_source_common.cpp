/*
 * Releases a source through its own close callback, probes a path by briefly opening it, and words
 * names and formats for display.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "audio_source.h"

void close_audio_source(AudioSource& source) {
    if (source.close != nullptr && source.state != nullptr) source.close(source.state);
    // Clearing state makes a second close do nothing.
    source.state = nullptr;
}

std::string display_name(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    // "music/a.wav" gives "a.wav"; a path ending in a separator gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string unreadable_file_problem(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return "no such file";
    // Tested before fopen, which on Linux can open a folder for reading.
    if (std::filesystem::is_directory(path, error)) return "is a folder, not a file";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::string("cannot be read: ") + std::strerror(errno);
    std::fclose(file);
    return "";
}

std::string describe_format(const AudioFormat& format) {
    // The sign only marks floating point: -32 prints as "32-bit float".
    const int32_t bits = format.bits < 0 ? -format.bits : format.bits;
    return std::to_string(format.rate) + " Hz, " + std::to_string(bits) +
           (format.bits < 0 ? "-bit float, " : "-bit, ") + std::to_string(format.channels) +
           (format.channels == 1 ? " channel" : " channels");
}
