// Files through libsndfile (WAV, FLAC, Ogg Vorbis, AIFF and the rest it knows), handed to
// the server in the file's own sample format: integer PCM at its own width, floating point
// as it is stored, compressed encodings as 32-bit float.
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "audio_source.h"
#include "wav_header.h"

namespace {

// Frames converted per libsndfile call: bounds the scratch buffer.
constexpr sf_count_t scratch_frames = 4096;

struct SndfileSource {
    std::FILE* stream = nullptr;  // none for standard input
    SNDFILE* file = nullptr;
    int container = 0;  // SF_FORMAT_WAV and the like
    int32_t bits = 0;
    int32_t channels = 0;
    // One of these holds each batch as libsndfile converts it, before it is laid out.
    std::vector<short> shorts;
    std::vector<int> ints;
    std::vector<float> floats;
    std::vector<double> doubles;
};

// The bits word a file's encoding is handed over in.
int32_t bits_for_subtype(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        case SF_FORMAT_DOUBLE: return -64;
        default: return -32;  // float as stored, or a decoder's output
    }
}

// Reads one batch and lays it out as the server takes it: 8-bit unsigned as WAV holds it
// (read as 16-bit words), 24-bit as packed 3-byte samples (read as 32-bit words whose low
// byte is zero), the rest as they are (all our targets are little-endian, as the PCM is).
sf_count_t read_batch(SndfileSource& s, uint8_t* bytes, sf_count_t frames) {
    sf_count_t got = 0;
    switch (s.bits) {
        case 8:
            got = sf_readf_short(s.file, s.shorts.data(), frames);
            for (size_t i = 0; i < static_cast<size_t>(got) * s.channels; ++i)
                bytes[i] = static_cast<uint8_t>((s.shorts[i] >> 8) + 128);
            return got;
        case 16:
            got = sf_readf_short(s.file, s.shorts.data(), frames);
            std::memcpy(bytes, s.shorts.data(), static_cast<size_t>(got) * s.channels * 2);
            return got;
        case 24:
            got = sf_readf_int(s.file, s.ints.data(), frames);
            for (size_t i = 0; i < static_cast<size_t>(got) * s.channels; ++i) {
                const uint32_t word = static_cast<uint32_t>(s.ints[i]);
                bytes[3 * i] = static_cast<uint8_t>(word >> 8);
                bytes[3 * i + 1] = static_cast<uint8_t>(word >> 16);
                bytes[3 * i + 2] = static_cast<uint8_t>(word >> 24);
            }
            return got;
        case 32:
            got = sf_readf_int(s.file, s.ints.data(), frames);
            std::memcpy(bytes, s.ints.data(), static_cast<size_t>(got) * s.channels * 4);
            return got;
        case -64:
            got = sf_readf_double(s.file, s.doubles.data(), frames);
            std::memcpy(bytes, s.doubles.data(), static_cast<size_t>(got) * s.channels * 8);
            return got;
        default:
            got = sf_readf_float(s.file, s.floats.data(), frames);
            std::memcpy(bytes, s.floats.data(), static_cast<size_t>(got) * s.channels * 4);
            return got;
    }
}

int64_t sndfile_read(void* state, uint8_t* bytes, int64_t frames) {
    SndfileSource& s = *static_cast<SndfileSource*>(state);
    const int32_t frame_bytes = (s.bits < 0 ? -s.bits : s.bits) / 8 * s.channels;
    int64_t done = 0;
    while (done < frames) {
        const sf_count_t wanted = std::min<int64_t>(frames - done, scratch_frames);
        uint8_t* at = bytes + done * frame_bytes;
        const sf_count_t got = read_batch(s, at, wanted);
        if (got <= 0) break;
        done += got;
        if (got < wanted) break;
    }
    if (done == 0 && sf_error(s.file) != SF_ERR_NO_ERROR) return -1;
    return done;
}

bool sndfile_seek(void* state, int64_t frame) {
    SndfileSource& s = *static_cast<SndfileSource*>(state);
    return sf_seek(s.file, frame, SEEK_SET) == frame;
}

void sndfile_close(void* state) {
    SndfileSource* s = static_cast<SndfileSource*>(state);
    sf_close(s->file);
    if (s->stream != nullptr) std::fclose(s->stream);
    delete s;
}

// The short name of a channel position, as the downmix knows them; a number for the rest.
std::string channel_name(int position, size_t index) {
    switch (position) {
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT: return "L";
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT: return "R";
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER: return "C";
        case SF_CHANNEL_MAP_LFE: return "LFE";
        case SF_CHANNEL_MAP_REAR_LEFT: return "Lb";
        case SF_CHANNEL_MAP_REAR_RIGHT: return "Rb";
        case SF_CHANNEL_MAP_REAR_CENTER: return "Cb";
        case SF_CHANNEL_MAP_SIDE_LEFT: return "Ls";
        case SF_CHANNEL_MAP_SIDE_RIGHT: return "Rs";
        default: return std::to_string(index + 1);
    }
}

// The file's own channel positions (a WAVE channel mask, for one); empty when it has none.
std::vector<std::string> channel_names(SNDFILE* file, int channels) {
    std::vector<int> map(static_cast<size_t>(channels));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) != SF_TRUE) {
        return {};
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < map.size(); ++i) names.push_back(channel_name(map[i], i));
    return names;
}

// Reads through libsndfile from descriptor; stream, when given, is the C library's stream
// around it, closed with the source or on failure.
bool open_sndfile(int descriptor, std::FILE* stream, const std::string& name, AudioSource& source,
                  std::string& problem) {
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(descriptor, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
        if (stream != nullptr) std::fclose(stream);
        problem = std::string("unsupported format or damaged file (libsndfile: ") +
                  sf_strerror(nullptr) + ")";
        return false;
    }
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
        sf_close(file);
        if (stream != nullptr) std::fclose(stream);
        problem = "malformed: no channels or no sample rate";
        return false;
    }
    SndfileSource* s = new (std::nothrow) SndfileSource();
    if (s == nullptr) {
        sf_close(file);
        if (stream != nullptr) std::fclose(stream);
        problem = "out of memory";
        return false;
    }
    s->stream = stream;
    s->file = file;
    s->container = info.format & SF_FORMAT_TYPEMASK;
    s->bits = bits_for_subtype(info.format & SF_FORMAT_SUBMASK);
    s->channels = info.channels;
    const size_t batch = static_cast<size_t>(scratch_frames) * static_cast<size_t>(info.channels);
    if (s->bits == 8 || s->bits == 16) s->shorts.resize(batch);
    else if (s->bits == 24 || s->bits == 32) s->ints.resize(batch);
    else if (s->bits == -64) s->doubles.resize(batch);
    else s->floats.resize(batch);
    source = AudioSource{};
    source.name = name;
    source.format = AudioFormat{info.samplerate, s->bits, info.channels, info.frames};
    source.channel_names = channel_names(file, info.channels);
    source.state = s;
    source.read = sndfile_read;
    source.seek = sndfile_seek;
    source.close = sndfile_close;
    return true;
}

}  // namespace

bool open_audio_file(const std::string& path, AudioSource& source, std::string& problem) {
    problem = unreadable_file_problem(path);
    if (!problem.empty()) return false;
    // libsndfile reads through the descriptor of a file the C library opened: it takes a
    // name as UTF-8 on Windows, where the player's names come in the system code page.
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        problem = "cannot be read";
        return false;
    }
    if (!open_sndfile(fileno(stream), stream, display_name(path), source, problem)) return false;
    // libsndfile counts only the frames a cut-off WAV file still holds, silently.
    const SndfileSource& s = *static_cast<const SndfileSource*>(source.state);
    if (s.container == SF_FORMAT_WAV) source.warning = wav_file_truncation_warning(path);
    return true;
}

bool open_audio_descriptor(int descriptor, const std::string& name, AudioSource& source,
                           std::string& problem) {
    if (!open_sndfile(descriptor, nullptr, name, source, problem)) return false;
    // A stream's length is known only at its end.
    source.format.frames = -1;
    return true;
}

const char* audio_file_reader_name() { return "libsndfile"; }
