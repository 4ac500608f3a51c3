// WAV files built byte by byte, for the reader tables and the files the player plays
// (file_contents.h writes them out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct WavSpec {
    uint16_t tag = 1;  // 1 integer PCM, 3 IEEE float
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    bool extensible = false;  // WAVE_FORMAT_EXTENSIBLE with tag as the sub-format
    uint16_t valid_bits = 0;  // extensible only; 0: bits
};

std::vector<uint8_t> fmt_chunk(const WavSpec& spec);
std::vector<uint8_t> chunk(const char id[4], const std::vector<uint8_t>& body);
// RIFF/WAVE around the chunks, in order.
std::vector<uint8_t> riff_wave(const std::vector<std::vector<uint8_t>>& chunks);
// The usual file: fmt, then data.
std::vector<uint8_t> wav_bytes(const WavSpec& spec, const std::vector<uint8_t>& data);

void put_u16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
