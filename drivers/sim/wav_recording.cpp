/*
 * Turns per-channel sample halves into interleaved WAV data and keeps the file's header in step
 * with it. An append opens a file when needed, which fixes the encoding from the channel types and
 * writes a header for zero data bytes; it then encodes the frames into a scratch buffer and writes
 * them in one go. The byte count grows in memory only, so the header on disk lags behind until a
 * flush or finish rewrites it. All state lives in the caller's WavRecording, and no lock is taken
 * here.
 */
#include "wav_recording.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include "sample_types.h"

namespace {

constexpr uint16_t wav_format_pcm = 1;
constexpr uint16_t wav_format_float = 3;
constexpr uint32_t header_bytes = 44;

void put_u16(uint8_t* at, uint16_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

// Rewrites the whole header in place from the current fields. At file start this also reserves the
// 44 bytes that the samples follow.
void write_header(WavRecording& recording) {
    uint16_t channels = uint16_t(recording.channel_types.size());
    uint16_t block_align = uint16_t(channels * recording.bits / 8);
    uint8_t header[header_bytes];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 bytes of header, plus the
    // data.
    put_u32(header + 4, 36 + recording.data_bytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);
    put_u16(header + 20, recording.format_tag);
    put_u16(header + 22, channels);
    put_u32(header + 24, recording.rate);
    put_u32(header + 28, recording.rate * block_align);
    put_u16(header + 32, block_align);
    put_u16(header + 34, recording.bits);
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, recording.data_bytes);
    std::fseek(recording.file, 0, SEEK_SET);
    std::fwrite(header, 1, header_bytes, recording.file);
    // Back to the end, or the next append would overwrite the first samples.
    std::fseek(recording.file, 0, SEEK_END);
}

// Needs at least one channel. Types are compared by their little-endian twins, so channels
// differing only in byte order still count as one type and keep their bits.
void choose_encoding(WavRecording& recording) {
    ASIOSampleType first = sample_type_lsb_twin(recording.channel_types[0]);
    recording.decode_to_float64 = false;
    for (ASIOSampleType type : recording.channel_types)
        if (sample_type_lsb_twin(type) != first) recording.decode_to_float64 = true;
    if (recording.decode_to_float64 || first == ASIOSTFloat64LSB) {
        recording.format_tag = wav_format_float;
        recording.bits = 64;
    } else {
        recording.format_tag = first == ASIOSTFloat32LSB ? wav_format_float : wav_format_pcm;
        recording.bits = uint16_t(8 * asio_sample_bytes(first));
    }
}

bool start_file(WavRecording& recording, const std::vector<ASIOSampleType>& channel_types,
                double rate) {
    // The number is used up even if the open fails; the next append then tries the following name.
    recording.files_started += 1;
    std::string path = wav_recording_path(recording.base_path, recording.files_started);
    recording.file = std::fopen(path.c_str(), "w+b");
    if (recording.file == nullptr) return false;
    recording.channel_types = channel_types;
    recording.rate = uint32_t(std::lround(rate));
    recording.data_bytes = 0;
    recording.size_limit_reached = false;
    choose_encoding(recording);
    write_header(recording);
    return true;
}

// One sample in the file's encoding at out; answers the bytes written.
size_t encode_sample(const WavRecording& recording, ASIOSampleType type, const uint8_t* sample,
                     uint8_t* out) {
    int32_t bytes = asio_sample_bytes(type);
    uint8_t lsb[8];
    // Reverses MSB samples: the 24-bit bytes 12 34 56 become 56 34 12.
    for (int32_t i = 0; i < bytes; ++i)
        lsb[i] = sample_type_is_msb(type) ? sample[bytes - 1 - i] : sample[i];
    if (!recording.decode_to_float64) {
        std::memcpy(out, lsb, size_t(bytes));
        return size_t(bytes);
    }
    double value = sample_decode_lsb(sample_type_lsb_twin(type), lsb);
    std::memcpy(out, &value, sizeof value);
    return sizeof value;
}

}  // namespace

std::string wav_recording_path(const std::string& base_path, int32_t file) {
    // With "/tmp/out.wav", file 1 keeps the path and file 3 becomes "/tmp/out-3.wav".
    if (file <= 1) return base_path;
    std::filesystem::path path(base_path);
    std::string name = path.stem().string() + "-" + std::to_string(file) +
                       path.extension().string();
    return path.replace_filename(name).string();
}

void wav_recording_append(WavRecording& recording, const std::vector<const uint8_t*>& channel_data,
                          const std::vector<ASIOSampleType>& channel_types, int32_t frames,
                          double rate) {
    if (recording.base_path.empty() || channel_types.empty() || frames <= 0) return;
    if (recording.file != nullptr &&
        (uint32_t(std::lround(rate)) != recording.rate || channel_types != recording.channel_types))
        wav_recording_finish(recording);
    if (recording.file == nullptr && !start_file(recording, channel_types, rate)) return;

    // Valid only once a file is started, since that sets bits. Two 24-bit channels give 6 bytes a
    // frame, so 512 frames take 3072.
    size_t frame_bytes = channel_types.size() * recording.bits / 8;
    size_t chunk_bytes = frame_bytes * size_t(frames);
    // The RIFF sizes are 32-bit: a file that would outgrow them stops growing.
    if (recording.size_limit_reached || recording.data_bytes + uint64_t(chunk_bytes) + 36 >
                                            UINT32_MAX) {
        // The flag holds until a new file starts, so a smaller later chunk cannot slip in after a
        // gap.
        recording.size_limit_reached = true;
        return;
    }
    recording.scratch.resize(chunk_bytes);
    uint8_t* out = recording.scratch.data();
    for (int32_t frame = 0; frame < frames; ++frame) {
        for (size_t channel = 0; channel < channel_types.size(); ++channel) {
            ASIOSampleType type = channel_types[channel];
            // Steps by the device's sample size, which differs from the file's when mixed types
            // are decoded.
            const uint8_t* sample = channel_data[channel] + size_t(frame) * asio_sample_bytes(type);
            out += encode_sample(recording, type, sample, out);
        }
    }
    std::fwrite(recording.scratch.data(), 1, chunk_bytes, recording.file);
    recording.data_bytes += uint32_t(chunk_bytes);
}

void wav_recording_flush(WavRecording& recording) {
    if (recording.file == nullptr) return;
    write_header(recording);
    std::fflush(recording.file);
}

void wav_recording_finish(WavRecording& recording) {
    if (recording.file == nullptr) return;
    wav_recording_flush(recording);
    std::fclose(recording.file);
    // A null file makes the next append start one, under the next number.
    recording.file = nullptr;
}
