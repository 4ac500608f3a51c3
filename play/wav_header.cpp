/*
 * Finds the format and the sample data of a RIFF/WAVE file without reading the samples. The chunk
 * walk collects the raw fmt fields and the place of the data; only when both are found is the
 * format checked and the layout's frame counts worked out. A file that cannot be played gives
 * false and a text in problem, while a data chunk cut short by the end of the file still succeeds
 * and is marked truncated. The warning functions at the end turn that mark into words.
 */
#include "wav_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

constexpr uint16_t tag_pcm = 1;
constexpr uint16_t tag_float = 3;
constexpr uint16_t tag_extensible = 0xFFFE;
constexpr uint32_t fmt_basic_bytes = 16;
constexpr uint32_t fmt_extensible_bytes = 40;

// Bytes 2..15 of the sub-format GUID shared by every WAVE_FORMAT_EXTENSIBLE sub-format that
// stands for a plain format tag (the tag fills the first two bytes).
constexpr uint8_t extensible_guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Built from single bytes, so the host's byte order and alignment do not matter: 0x44 0xAC gives
// 0xAC44, or 44100.
uint16_t little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t little32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// An earlier short read leaves the stream in a failed state in which seeking does nothing, so the
// state is cleared first. Fewer bytes than asked for count as failure.
bool read_at(std::istream& file, int64_t offset, uint8_t* bytes, size_t count) {
    file.clear();
    file.seekg(offset);
    file.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
    return static_cast<size_t>(file.gcount()) == count;
}

// The numbers are passed on as long long, so each conversion in format needs the ll length, and
// there can be at most three. Longer texts are cut to 159 characters.
std::string text_of(const char* format, long long a, long long b = 0, long long c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

struct FmtChunk {
    uint16_t tag = 0;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t block_align = 0;
    uint32_t bits = 0;
};

// Needs at least 16 readable bytes in body, and 40 for the extensible form. size is the length the
// chunk declares, not that of the buffer, which the caller pads with zeros; that is how a short
// extensible chunk is noticed.
bool parse_fmt(const uint8_t* body, uint32_t size, FmtChunk& fmt, std::string& problem) {
    fmt.tag = little16(body);
    fmt.channels = little16(body + 2);
    fmt.rate = little32(body + 4);
    fmt.block_align = little16(body + 12);
    fmt.bits = little16(body + 14);
    if (fmt.tag != tag_extensible) return true;
    if (size < fmt_extensible_bytes) {
        problem = "malformed: its WAVE_FORMAT_EXTENSIBLE fmt chunk is too short";
        return false;
    }
    const uint8_t* guid = body + 24;
    if (std::memcmp(guid + 2, extensible_guid_tail, sizeof extensible_guid_tail) != 0) {
        problem = "unsupported: an unknown WAVE_FORMAT_EXTENSIBLE sub-format";
        return false;
    }
    // The real encoding replaces the extensible tag, so check_format has only plain tags to tell
    // apart.
    fmt.tag = little16(guid);
    return true;
}

bool check_format(const FmtChunk& fmt, WavLayout& layout, std::string& problem) {
    if (fmt.channels == 0) {
        problem = "malformed: it has no channels";
        return false;
    }
    // The layout holds the rate as a signed 32-bit number, so a larger one could not be stored.
    if (fmt.rate == 0 || fmt.rate > 0x7FFFFFFF) {
        problem = text_of("malformed: its sample rate %lld Hz is out of range", fmt.rate);
        return false;
    }
    if (fmt.tag == tag_pcm) {
        if (fmt.bits != 8 && fmt.bits != 16 && fmt.bits != 24 && fmt.bits != 32) {
            problem = text_of("unsupported format: %lld-bit integer PCM (8, 16, 24 and 32 bits "
                              "are played)",
                              fmt.bits);
            return false;
        }
        layout.bits = static_cast<int32_t>(fmt.bits);
    } else if (fmt.tag == tag_float) {
        if (fmt.bits != 32 && fmt.bits != 64) {
            problem = text_of("unsupported format: %lld-bit floating point (32 and 64 bits are "
                              "played)",
                              fmt.bits);
            return false;
        }
        // The sign tells the encodings apart: 32 is integer PCM, -32 is floating point.
        layout.bits = -static_cast<int32_t>(fmt.bits);
    } else {
        problem = text_of("unsupported format: WAV encoding 0x%04llX (only integer PCM and IEEE "
                          "float are played)",
                          fmt.tag);
        return false;
    }
    // For 2 channels of 24 bits the block must be 2 * 3 = 6 bytes. As channels and bits are known
    // to be nonzero here, this also keeps block_align from being 0 when the frame counts are
    // divided by it.
    if (fmt.block_align != fmt.channels * (fmt.bits / 8)) {
        problem = text_of("malformed: a block of %lld bytes cannot hold %lld channels of %lld bits",
                          fmt.block_align, fmt.channels, fmt.bits);
        return false;
    }
    layout.rate = static_cast<int32_t>(fmt.rate);
    layout.channels = static_cast<int32_t>(fmt.channels);
    layout.block_align = static_cast<int32_t>(fmt.block_align);
    return true;
}

}  // namespace

bool read_wav_header(std::istream& file, int64_t file_size, WavLayout& layout,
                     std::string& problem) {
    layout = WavLayout{};
    uint8_t riff[12];
    if (file_size < 12 || !read_at(file, 0, riff, sizeof riff)) {
        problem = "not a WAV file: too short";
        return false;
    }
    if (std::memcmp(riff, "RIFX", 4) == 0 || std::memcmp(riff, "RF64", 4) == 0) {
        problem = "unsupported format: big-endian (RIFX) and RF64 WAV files are not played";
        return false;
    }
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        problem = "unsupported format: not a WAV file";
        return false;
    }

    FmtChunk fmt;
    bool have_fmt = false;
    bool have_data = false;
    int64_t data_bytes = 0;
    int64_t declared_bytes = 0;
    // Chunks in any order; the scan stops at the data chunk once the format is known, so a
    // large file is never read through.
    for (int64_t at = 12; at + 8 <= file_size;) {
        uint8_t header[8];
        if (!read_at(file, at, header, sizeof header)) break;
        const uint32_t size = little32(header + 4);
        const int64_t body = at + 8;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (size < fmt_basic_bytes) {
                problem = "malformed: its fmt chunk is too short";
                return false;
            }
            uint8_t bytes[fmt_extensible_bytes] = {};
            // Fields past the first 40 bytes are not needed; a longer chunk is still stepped over
            // by its full size. The sum below is 64-bit, so a huge declared size cannot wrap
            // around.
            const uint32_t wanted = std::min(size, fmt_extensible_bytes);
            if (body + size > file_size || !read_at(file, body, bytes, wanted)) {
                problem = "truncated: the file ends inside its fmt chunk";
                return false;
            }
            if (!parse_fmt(bytes, size, fmt, problem)) return false;
            have_fmt = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            have_data = true;
            layout.data_offset = body;
            declared_bytes = size;
            // The loop condition keeps body within the file, so the rest of the file is never
            // negative; a declared size beyond it is cut to what is there.
            data_bytes = std::min<int64_t>(size, file_size - body);
            // When the data chunk comes before fmt, the walk goes on behind it to find the format.
            if (have_fmt) break;
        }
        // Chunks are padded to an even length and the padding is not counted in size: a body at 44
        // with 5 bytes puts the next chunk at 50. Each step moves at least 8 bytes on, so the walk
        // ends.
        at = body + size + (size & 1);
    }
    if (!have_fmt) {
        problem = "truncated or malformed: no fmt chunk";
        return false;
    }
    if (!have_data) {
        problem = "truncated or malformed: no data chunk";
        return false;
    }
    if (!check_format(fmt, layout, problem)) return false;
    // Whole frames only: with 4-byte blocks, 1000 bytes declared and 402 present give 100 of 250
    // frames, and the 2 bytes left over are dropped.
    layout.frames = data_bytes / layout.block_align;
    layout.declared_frames = declared_bytes / layout.block_align;
    layout.truncated = declared_bytes > data_bytes;
    return true;
}

std::string wav_truncation_warning(const WavLayout& layout) {
    if (!layout.truncated) return "";
    return "the file is truncated: " + std::to_string(layout.frames) + " of " +
           std::to_string(layout.declared_frames) + " frames are present";
}

std::string wav_file_truncation_warning(const std::string& path) {
    // Opened at its end, so that the position is the file's size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return "";
    const int64_t size = static_cast<int64_t>(file.tellg());
    file.seekg(0);
    WavLayout layout;
    std::string problem;
    // A file that cannot be read as WAV gives no warning here, and its problem text is dropped.
    if (!read_wav_header(file, size, layout, problem)) return "";
    return wav_truncation_warning(layout);
}
