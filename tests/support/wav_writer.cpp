/*
 * Builds WAV files in memory from the inside out: fmt_chunk lays out the format body, chunk puts
 * an id and size before a body, and riff_wave joins finished chunks under one header. Nothing
 * checks that the spec and the data agree, so a test can combine them freely.
 */
#include "wav_writer.h"

#include <cstring>

// Little-endian, written over existing bytes: the vector must already reach past at + 1.
void put_u16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> fmt_chunk(const WavSpec& spec) {
    std::vector<uint8_t> body(spec.extensible ? 40 : 16, 0);
    // The default spec gives 2 * 16 / 8 = 4 bytes a frame.
    const uint16_t block_align = static_cast<uint16_t>(spec.channels * spec.bits / 8);
    put_u16(body, 0, spec.extensible ? 0xFFFE : spec.tag);
    put_u16(body, 2, spec.channels);
    put_u32(body, 4, spec.rate);
    put_u32(body, 8, spec.rate * block_align);
    put_u16(body, 12, block_align);
    put_u16(body, 14, spec.bits);
    if (spec.extensible) {
        static const uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        // The extension's size: the 40-byte body less the 18 bytes up to and including this field.
        put_u16(body, 16, 22);
        put_u16(body, 18, spec.valid_bits != 0 ? spec.valid_bits : spec.bits);
        put_u32(body, 20, 3);  // front left and right
        // The tag forms the first two bytes of the sub-format GUID and guid_tail the other 14,
        // filling the body to byte 40.
        put_u16(body, 24, spec.tag);
        std::memcpy(body.data() + 26, guid_tail, sizeof guid_tail);
    }
    return chunk("fmt ", body);
}

std::vector<uint8_t> chunk(const char id[4], const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), id, 4);
    put_u32(bytes, 4, static_cast<uint32_t>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    // The pad byte comes after the size is written and is not counted in it: a 3-byte body gives
    // size 3 and 12 bytes in all.
    if (body.size() % 2 == 1) bytes.push_back(0);
    return bytes;
}

std::vector<uint8_t> riff_wave(const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const std::vector<uint8_t>& c : chunks) bytes.insert(bytes.end(), c.begin(), c.end());
    // Filled in last, when the length is known; it leaves out the id and the size field itself.
    // With a plain fmt chunk and 100 data bytes the file has 144 bytes and the size is 136.
    put_u32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
    return bytes;
}

std::vector<uint8_t> wav_bytes(const WavSpec& spec, const std::vector<uint8_t>& data) {
    return riff_wave({fmt_chunk(spec), chunk("data", data)});
}
