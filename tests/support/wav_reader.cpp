/*
 * Turns a WAV file into its format fields, raw data bytes and one double per sample. read_wav
 * walks the RIFF chunks in whatever order they come, then decodes the data with the format found,
 * while plain_header separately judges the fixed 44-byte layout. Values are not scaled, so a
 * 16-bit sample stays within -32768 to 32767.
 */
#include "wav_reader.h"

#include <algorithm>
#include <cstring>

#include "file_contents.h"

namespace {

uint32_t little32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Decodes by width: 8-bit samples are unsigned (0 to 255), 16-bit and 32-bit ones signed. The
// 24-bit case is handled in read_wav and must not come here, as the default reads four bytes.
double sample_value(const uint8_t* p, int32_t bits, bool is_float) {
    if (is_float && bits == 32) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    if (is_float && bits == 64) {
        double d;
        std::memcpy(&d, p, 8);
        return d;
    }
    switch (bits) {
        case 8: return static_cast<double>(p[0]);
        case 16: return static_cast<int16_t>(little16(p));
        default: return static_cast<int32_t>(little32(p));
    }
}

}  // namespace

namespace {

bool plain_header(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 44 || std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(bytes.data() + 36, "data", 4) != 0)
        return false;
    // Both sizes must match the file exactly: 100 data bytes need a RIFF size of 136 and a file of
    // 144 bytes, so a chunk after the data makes the header not plain.
    const uint32_t data_bytes = little32(&bytes[40]);
    if (little32(&bytes[4]) != 36 + data_bytes || bytes.size() != 44 + size_t(data_bytes)) return false;
    const uint32_t channels = little16(&bytes[22]), bits = little16(&bytes[34]);
    const uint32_t block_align = little16(&bytes[32]);
    // For 16-bit stereo at 44100 the block align is 4 and the byte rate 176400.
    return block_align == channels * bits / 8 && little32(&bytes[28]) == little32(&bytes[24]) * block_align;
}

}  // namespace

WavContents read_wav(const std::string& path) {
    WavContents wav;
    const std::vector<uint8_t> bytes = read_bytes(path);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return wav;
    size_t at = 12;
    const uint8_t* data = nullptr;
    size_t data_bytes = 0;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = little32(&bytes[at + 4]);
        const uint8_t* body = &bytes[at + 8];
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
            wav.format_tag = little16(body);
            wav.is_float = wav.format_tag == 3;
            wav.channels = little16(body + 2);
            wav.rate = static_cast<int32_t>(little32(body + 4));
            wav.bits = little16(body + 14);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            data = body;
            // A data size larger than the file is cut to the bytes present.
            data_bytes = std::min<size_t>(size, bytes.size() - (at + 8));
        }
        // Chunks are padded to an even length, and the size leaves the pad byte out: a size of 3
        // advances by 12.
        at += 8 + size + (size & 1);
    }
    // Here ok stays false, though format fields already read remain set.
    if (data == nullptr || wav.channels == 0 || wav.bits == 0) return wav;
    wav.plain_header = plain_header(bytes);
    wav.data.assign(data, data + data_bytes);
    const size_t sample_bytes = static_cast<size_t>(wav.bits / 8);
    for (size_t i = 0; i + sample_bytes <= data_bytes; i += sample_bytes) {
        if (wav.bits == 24) {
            // The three bytes go to the top of the word so that the shift back extends the sign:
            // FF FF FF becomes 0xFFFFFF00, then -1.
            const int32_t v = static_cast<int32_t>(uint32_t(data[i]) << 8 | uint32_t(data[i + 1]) << 16 |
                                                   uint32_t(data[i + 2]) << 24) >> 8;
            wav.samples.push_back(v);
        } else {
            wav.samples.push_back(sample_value(data + i, wav.bits, wav.is_float));
        }
    }
    wav.ok = true;
    return wav;
}

// Whole frames are kept or dropped, so channels stay aligned: stereo 0, 0, 0, 5 gives 0, 5. An
// incomplete last frame is dropped, and channels must be at least 1.
std::vector<double> without_silent_frames(const std::vector<double>& samples, int32_t channels) {
    std::vector<double> kept;
    for (size_t f = 0; f + channels <= samples.size(); f += channels) {
        bool silent = true;
        for (int32_t c = 0; c < channels; ++c) silent = silent && samples[f + c] == 0.0;
        if (!silent) kept.insert(kept.end(), samples.begin() + f, samples.begin() + f + channels);
    }
    return kept;
}
