// The player's file readers: what they hand over is the file's own samples, in the file's
// own format, whole frames only; unreadable and unsupported files give a clear reason.
// The WAV table runs on both readers (the player's own and, where the build has it,
// libsndfile); files only libsndfile reads are checked against it alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "audio_source.h"
#include "file_contents.h"
#include "platform/platform.h"
#include "test_folder.h"
#include "wav_writer.h"

#ifdef ZORVALIN_PLAY_SNDFILE
#include <sndfile.h>
#endif

namespace {

using OpenFunction = bool (*)(const std::string&, AudioSource&, std::string&);

struct Reader {
    const char* name;
    OpenFunction open;
};

const Reader readers[] = {{"own_wav_reader", open_wav_file}, {"player_reader", open_audio_file}};

struct WavFormatCase {
    const char* name;
    uint16_t tag;
    uint16_t bits;
    uint16_t channels;
    bool extensible;
    int32_t bits_word;
};

const WavFormatCase wav_formats[] = {
    {"u8_mono", 1, 8, 1, false, 8},       {"s16", 1, 16, 2, false, 16},
    {"s24", 1, 24, 2, false, 24},         {"s32", 1, 32, 2, false, 32},
    {"f32", 3, 32, 2, false, -32},        {"f64_mono", 3, 64, 1, false, -64},
    {"s24_extensible", 1, 24, 2, true, 24}, {"f32_extensible", 3, 32, 2, true, -32},
    {"s16_six_channels", 1, 16, 6, false, 16},
};

// Distinct samples over the whole range of each format; floats stay within full scale.
std::vector<uint8_t> sample_data(const WavFormatCase& f, int32_t frames) {
    const size_t sample_bytes = f.bits / 8;
    const size_t samples = static_cast<size_t>(frames) * f.channels;
    std::vector<uint8_t> data(samples * sample_bytes);
    for (size_t i = 0; i < samples; ++i) {
        uint8_t* at = data.data() + i * sample_bytes;
        if (f.tag == 3 && f.bits == 32) {
            const float value = static_cast<float>(std::sin(0.001 * static_cast<double>(i * 37 + 1)));
            std::memcpy(at, &value, 4);
        } else if (f.tag == 3) {
            const double value = std::sin(0.001 * static_cast<double>(i * 37 + 1));
            std::memcpy(at, &value, 8);
        } else {
            const uint32_t word = static_cast<uint32_t>(i) * 2654435761u;
            for (size_t b = 0; b < sample_bytes; ++b) at[b] = static_cast<uint8_t>(word >> (8 * b));
        }
    }
    return data;
}

std::string write_case_file(const WavFormatCase& f, const std::vector<uint8_t>& data) {
    WavSpec spec;
    spec.tag = f.tag;
    spec.bits = f.bits;
    spec.channels = f.channels;
    spec.extensible = f.extensible;
    const std::string path = test_file(std::string(f.name) + ".wav");
    EXPECT_TRUE(write_bytes(path, wav_bytes(spec, data)));
    return path;
}

// Everything the source gives, read in batches of batch_frames.
std::vector<uint8_t> read_all(AudioSource& source, int64_t batch_frames) {
    const int32_t frame_bytes = source.format.frame_bytes();
    std::vector<uint8_t> all;
    std::vector<uint8_t> batch(static_cast<size_t>(batch_frames * frame_bytes));
    for (;;) {
        const int64_t got = source.read(source.state, batch.data(), batch_frames);
        EXPECT_GE(got, 0);
        if (got <= 0) break;
        all.insert(all.end(), batch.begin(), batch.begin() + got * frame_bytes);
    }
    return all;
}

class WavReading : public ::testing::TestWithParam<std::tuple<Reader, WavFormatCase>> {};

TEST_P(WavReading, HandsOverTheFileDataInItsOwnFormat) {
    const auto [reader, f] = GetParam();
    const int32_t frames = 5000;  // more than one of libsndfile's batches
    const std::vector<uint8_t> data = sample_data(f, frames);
    const std::string path = write_case_file(f, data);
    AudioSource source;
    std::string problem;
    ASSERT_TRUE(reader.open(path, source, problem)) << problem;
    EXPECT_EQ(source.format.rate, 44100);
    EXPECT_EQ(source.format.bits, f.bits_word);
    EXPECT_EQ(source.format.channels, f.channels);
    EXPECT_EQ(source.format.frames, frames);
    EXPECT_TRUE(source.warning.empty());
    EXPECT_EQ(read_all(source, 7), data);

    // A seek lands on the frame it names, also back to the start.
    const int64_t frame_bytes = source.format.frame_bytes();
    for (int64_t target : {int64_t{4321}, int64_t{0}, int64_t{frames}}) {
        ASSERT_TRUE(source.seek(source.state, target)) << target;
        const std::vector<uint8_t> rest = read_all(source, 1000);
        ASSERT_EQ(rest.size(), static_cast<size_t>((frames - target) * frame_bytes)) << target;
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + target * frame_bytes)) << target;
    }
    close_audio_source(source);
}

INSTANTIATE_TEST_SUITE_P(
    ReadersAndFormats, WavReading,
    ::testing::Combine(::testing::ValuesIn(readers), ::testing::ValuesIn(wav_formats)),
    [](const ::testing::TestParamInfo<std::tuple<Reader, WavFormatCase>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

class BadFiles : public ::testing::TestWithParam<Reader> {};

TEST_P(BadFiles, ATruncatedFilePlaysTheWholeFramesItHolds) {
    const WavFormatCase f = wav_formats[2];  // 24-bit stereo: 6-byte frames
    const std::vector<uint8_t> data = sample_data(f, 1000);
    WavSpec spec;
    spec.bits = 24;
    std::vector<uint8_t> bytes = wav_bytes(spec, data);
    bytes.resize(bytes.size() - 600 - 4);  // 100 frames and a part of another gone
    const std::string path = test_file("truncated.wav");
    ASSERT_TRUE(write_bytes(path, bytes));
    AudioSource source;
    std::string problem;
    ASSERT_TRUE(GetParam().open(path, source, problem)) << problem;
    const std::vector<uint8_t> got = read_all(source, 64);
    EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + 899 * 6));
    close_audio_source(source);
}

TEST_P(BadFiles, GiveAClearReason) {
    struct BadCase {
        std::string path;
        const char* reason;
    };
    const std::string text_path = test_file("text.wav");
    ASSERT_TRUE(write_bytes(text_path, std::vector<uint8_t>(300, 'x')));
    const std::string header_only = test_file("header-only.wav");
    std::vector<uint8_t> cut_header = wav_bytes(WavSpec{}, {});
    cut_header.resize(30);
    ASSERT_TRUE(write_bytes(header_only, cut_header));
    const std::string folder = test_file("folder");
    std::filesystem::create_directories(folder);
    const BadCase cases[] = {
        {test_file("missing.wav"), "no such file"},
        {folder, "folder"},
        {text_path, "unsupported format"},
    };
    for (const BadCase& c : cases) {
        AudioSource source;
        std::string problem;
        EXPECT_FALSE(GetParam().open(c.path, source, problem)) << c.path;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.path << ": " << problem;
    }
    // A header cut short is refused by both readers, each in its own words.
    AudioSource source;
    std::string problem;
    EXPECT_FALSE(GetParam().open(header_only, source, problem));
    EXPECT_FALSE(problem.empty());
}

INSTANTIATE_TEST_SUITE_P(Readers, BadFiles, ::testing::ValuesIn(readers),
                         [](const ::testing::TestParamInfo<Reader>& info) { return std::string(info.param.name); });

TEST(DemoSignal, IsStereoFloatAtTheAskedRateAndSeeksLikeAFile) {
    AudioSource demo;
    open_demo_signal(44100, demo);
    EXPECT_EQ(demo.format.rate, 44100);
    EXPECT_EQ(demo.format.bits, -32);
    EXPECT_EQ(demo.format.channels, 2);
    const std::vector<uint8_t> all = read_all(demo, 1000);
    ASSERT_EQ(all.size(), static_cast<size_t>(demo.format.frames * 8));
    float peak = 0;
    for (size_t i = 0; i < all.size(); i += 4) {
        float value;
        std::memcpy(&value, &all[i], 4);
        peak = std::max(peak, std::fabs(value));
    }
    EXPECT_GT(peak, 0.1f);
    EXPECT_LE(peak, 1.0f);
    ASSERT_TRUE(demo.seek(demo.state, 1234));
    const std::vector<uint8_t> rest = read_all(demo, 999);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + 1234 * 8));
    close_audio_source(demo);
}

#ifdef ZORVALIN_PLAY_SNDFILE

// The formats the player reads through libsndfile, on Linux and on Windows alike (there
// through the static libsndfile and codecs of scripts/windows-codecs). Each file is written
// by libsndfile; the lossless ones must come back bit for bit (so the same on every
// system), the lossy ones as the signal that went in.
struct SndfileCase {
    const char* name;
    const char* extension;
    int format;
    int32_t bits_word;
    bool lossless;
};

const int32_t case_rate = 48000;  // Opus takes no other
const int case_channels = 2;

// Integer samples whose low bits the format keeps: the reader must give them back exactly.
std::vector<int> integer_samples(int32_t bits, size_t count) {
    std::vector<int> samples(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t word = static_cast<uint32_t>(i + 1) * 2654435761u;
        samples[i] = static_cast<int>(word & ~((1u << (32 - bits)) - 1));
    }
    return samples;
}

// A tone a lossy codec keeps well: 440 Hz left, 1 kHz right (a swap shows), half scale.
double tone(size_t frame, int channel) {
    const double hz = channel == 0 ? 440.0 : 1000.0;
    return 0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / case_rate);
}

std::vector<int> tone_samples(int32_t frames) {
    std::vector<int> samples(static_cast<size_t>(frames) * case_channels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int>(std::lround(tone(i / case_channels, static_cast<int>(i % case_channels)) * 2147483647.0));
    return samples;
}

bool write_with_sndfile(const std::string& path, int format, const std::vector<int>& samples) {
    SF_INFO info{};
    info.samplerate = case_rate;
    info.channels = case_channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr) return false;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / case_channels);
    EXPECT_EQ(sf_writef_int(file, samples.data(), frames), frames);
    return sf_close(file) == 0;
}

// The packed little-endian samples of a lossless read, checked against what was written.
void expect_exact(const std::vector<uint8_t>& got, const std::vector<int>& samples, int32_t bits) {
    const size_t bytes = static_cast<size_t>(bits / 8);
    ASSERT_EQ(got.size(), samples.size() * bytes);
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint32_t word = static_cast<uint32_t>(samples[i]);
        uint32_t value = 0;
        for (size_t b = 0; b < bytes; ++b) value |= uint32_t(got[i * bytes + b]) << (8 * b);
        const uint32_t expected = bits == 8 ? ((word >> 24) ^ 0x80) : word >> (32 - bits);
        ASSERT_EQ(value, expected) << "sample " << i;
    }
}

// A lossy read as float frames: the length written and the tone, far above the codec's
// error (signal to error ratio over the whole file, each channel).
void expect_tone(const std::vector<uint8_t>& got, int32_t frames) {
    ASSERT_EQ(got.size(), static_cast<size_t>(frames) * case_channels * 4);
    for (int channel = 0; channel < case_channels; ++channel) {
        double signal = 0, error = 0;
        for (int32_t frame = 0; frame < frames; ++frame) {
            float value;
            std::memcpy(&value, &got[(static_cast<size_t>(frame) * case_channels + channel) * 4], 4);
            const double expected = tone(static_cast<size_t>(frame), channel);
            signal += expected * expected;
            error += (value - expected) * (value - expected);
        }
        EXPECT_GT(10 * std::log10(signal / error), 20.0) << "channel " << channel;
    }
}

const int32_t case_frames = 6000;  // more than one of the reader's batches

std::vector<int> case_samples(const SndfileCase& c) {
    return c.lossless ? integer_samples(c.bits_word, static_cast<size_t>(case_frames) * case_channels)
                      : tone_samples(case_frames);
}

void expect_case_file(const SndfileCase& c, const std::string& path) {
    AudioSource source;
    std::string problem;
    ASSERT_TRUE(open_audio_file(path, source, problem)) << path << ": " << problem;
    EXPECT_EQ(source.format.rate, case_rate);
    EXPECT_EQ(source.format.bits, c.bits_word);
    EXPECT_EQ(source.format.channels, case_channels);
    const std::vector<uint8_t> got = read_all(source, 1000);
    close_audio_source(source);
    if (c.lossless) expect_exact(got, case_samples(c), c.bits_word);
    else expect_tone(got, case_frames);
}

const SndfileCase sndfile_cases[] = {
    {"flac16", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16, true},
    {"flac24", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, true},
    {"aiff8", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8, true},
    {"aiff24", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24, true},
    {"aiff32", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 32, true},
    {"ogg_vorbis", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -32, false},
    {"ogg_opus", ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, -32, false},
    {"mp3", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, -32, false},
};

std::string case_name(const ::testing::TestParamInfo<SndfileCase>& info) { return info.param.name; }

// Each file is written here by libsndfile and read back. With ZORVALIN_WRITE_AUDIO_FIXTURES
// naming a folder, the files are written there instead: that is how the stored files below
// were made (on Linux, into tests/play/audio-fixtures).
class SndfileFormats : public ::testing::TestWithParam<SndfileCase> {};

TEST_P(SndfileFormats, AreHandedOverInTheirOwnFormat) {
    const SndfileCase& c = GetParam();
    const char* fixtures = std::getenv("ZORVALIN_WRITE_AUDIO_FIXTURES");
    const std::string file = std::string(c.name) + c.extension;
    const std::string path = fixtures != nullptr ? std::string(fixtures) + "/" + file : test_file(file);
    ASSERT_TRUE(write_with_sndfile(path, c.format, case_samples(c)));
    expect_case_file(c, path);
}

INSTANTIATE_TEST_SUITE_P(Files, SndfileFormats, ::testing::ValuesIn(sndfile_cases), case_name);

// The compressed files as Linux wrote them, read on every system (copied beside the test
// program): the lossless ones give the very samples written, so Windows and Linux agree
// bit for bit.
class StoredFiles : public ::testing::TestWithParam<SndfileCase> {};

TEST_P(StoredFiles, ReadAsTheyWereWritten) {
    const SndfileCase& c = GetParam();
    char folder[1024];
    ASSERT_TRUE(executable_folder(folder, sizeof folder));
    expect_case_file(c, std::string(folder) + "audio-fixtures/" + c.name + c.extension);
}

const SndfileCase stored_cases[] = {sndfile_cases[0], sndfile_cases[1], sndfile_cases[5], sndfile_cases[6],
                                    sndfile_cases[7]};

INSTANTIATE_TEST_SUITE_P(Linux, StoredFiles, ::testing::ValuesIn(stored_cases), case_name);

#endif

}  // namespace
