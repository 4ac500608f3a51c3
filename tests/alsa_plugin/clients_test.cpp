// Programs nobody here wrote, playing through the plug-in into the sim's recording: every
// frame of the file arrives, bit for bit, in order, without a gap and without a frame more
// (the device's silence before the first and after the last frame aside), and the program
// ends with 0 after its drain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "file_contents.h"
#include "plugin_fixture.h"
#include "test_folder.h"
#include "wav_reader.h"

namespace {

constexpr int64_t frames = test_rate;  // one second

struct ClientCase {
    const char* name;
    const char* program;
    Feed feed;
    std::function<std::vector<std::string>(const std::string& file)> command;
};

std::vector<std::string> gst(const std::string& file) {
    return {"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!", "wavparse", "!",
            "audioconvert", "!", "alsasink", "device=zorvalin"};
}
std::vector<std::string> ffmpeg(const std::string& file, const std::string& codec) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", file};
    if (!codec.empty()) argv.insert(argv.end(), {"-c:a", codec});
    argv.insert(argv.end(), {"-f", "alsa", "zorvalin"});
    return argv;
}
std::vector<std::string> mpv(const std::string& file) {
    return {"mpv", "--no-config", "--really-quiet", "--no-video", "--ao=alsa",
            "--audio-device=alsa/zorvalin", file};
}
std::vector<std::string> aplay(const std::string& file) { return {"aplay", "-q", "-D", "zorvalin", file}; }
std::vector<std::string> sox(const std::string& file) {
    return {"sox", "-q", "-D", file, "-t", "alsa", "zorvalin"};
}

const ClientCase client_cases[] = {
    {"aplay_s16", "aplay", Feed::s16, aplay},
    {"aplay_s24", "aplay", Feed::s24, aplay},
    {"aplay_float", "aplay", Feed::f32, aplay},
    {"aplay_mmap_s16", "aplay", Feed::s16,
     [](const std::string& f) -> std::vector<std::string> { return {"aplay", "-q", "-M", "-D", "zorvalin", f}; }},
    {"sox_s16", "sox", Feed::s16, sox},
    {"sox_s24", "sox", Feed::s24, sox},
    {"ffmpeg_s16", "ffmpeg", Feed::s16, [](const std::string& f) { return ffmpeg(f, ""); }},
    {"ffmpeg_s24", "ffmpeg", Feed::s24, [](const std::string& f) { return ffmpeg(f, "pcm_s32le"); }},
    {"ffmpeg_float", "ffmpeg", Feed::f32, [](const std::string& f) { return ffmpeg(f, "pcm_f32le"); }},
    {"mpv_s16", "mpv", Feed::s16, mpv},
    {"mpv_float", "mpv", Feed::f32, mpv},
    {"gst_s16", "gst-launch-1.0", Feed::s16, gst},
    {"gst_s24", "gst-launch-1.0", Feed::s24, gst},
    {"gst_float", "gst-launch-1.0", Feed::f32, gst},
};

class ClientPlays : public PluginTest, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(ClientPlays, EveryFrameArrivesExactlyWithoutAGap) {
    const ClientCase& c = GetParam();
    if (!program_available(c.program)) GTEST_SKIP() << c.program << " is not installed";
    const bool is_float = c.feed == Feed::f32;
    use_device(is_float ? device_float32 : device_int32);
    const ProgramRun run = run_program(c.command(pattern_wav(c.feed, 0, frames)));
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(recording_mismatch(c.feed, device_type_used, 0, frames), "") << run.output;
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientPlays, ::testing::ValuesIn(client_cases),
                         [](const ::testing::TestParamInfo<ClientCase>& info) {
                             return std::string(info.param.name);
                         });

class ClientSequences : public PluginTest {};

// Two files of one format that the program plays as one stream follow each other without
// a frame between them.
TEST_F(ClientSequences, TwoFilesPlayGaplessly) {
    if (!program_available("sox")) GTEST_SKIP() << "sox is not installed";
    use_device(device_int32);
    const std::string first = pattern_wav(Feed::s16, 0, frames / 2);
    const std::string second = pattern_wav(Feed::s16, frames / 2, frames / 2);
    const ProgramRun run = run_program({"sox", "-q", "-D", first, second, "-t", "alsa", "zorvalin"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(recording_mismatch(Feed::s16, device_int32, 0, frames), "");
}

TEST_F(ClientSequences, GstreamerConcatenationIsGapless) {
    if (!program_available("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    use_device(device_int32);
    const std::string first = pattern_wav(Feed::s16, 0, frames / 2);
    const std::string second = pattern_wav(Feed::s16, frames / 2, frames / 2);
    const ProgramRun run = run_program(
        {"gst-launch-1.0", "-q", "concat", "name=c", "!", "audioconvert", "!", "alsasink",
         "device=zorvalin", "filesrc", "location=" + first, "!", "wavparse", "!", "c.",
         "filesrc", "location=" + second, "!", "wavparse", "!", "c."});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(recording_mismatch(Feed::s16, device_int32, 0, frames), "");
}

// mpg123 decodes itself: what it writes to a file is what the device must receive.
TEST_F(ClientSequences, Mpg123PlaysWhatItDecodes) {
    if (!program_available("mpg123")) GTEST_SKIP() << "mpg123 is not installed";
    for (const char* encoding : {"s16", "f32"}) {
        SCOPED_TRACE(encoding);
        const bool is_float = std::string(encoding) == "f32";
        use_device(is_float ? device_float32 : device_int32, "", "44100,48000");
        const std::string decoded = test_file(std::string("mpg123-") + encoding + ".wav");
        ASSERT_EQ(run_program({"mpg123", "-q", "-e", encoding, "-w", decoded, ZORVALIN_TEST_MP3}).exit_code, 0);
        const ProgramRun run = run_program({"mpg123", "-q", "-e", encoding, "-o", "alsa", "-a", "zorvalin",
                                            ZORVALIN_TEST_MP3});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const WavContents want = read_wav(decoded);
        ASSERT_TRUE(want.ok);
        std::vector<double> expected = want.samples;
        const double scale = is_float ? 1.0 : 65536.0;
        for (double& v : expected) v *= scale;
        // Leading and trailing silence of the decode are the device's silence too.
        size_t begin = 0, end = expected.size() / 2;
        while (begin < end && expected[2 * begin] == 0 && expected[2 * begin + 1] == 0) ++begin;
        while (end > begin && expected[2 * end - 2] == 0 && expected[2 * end - 1] == 0) --end;
        expected = std::vector<double>(expected.begin() + static_cast<long>(2 * begin),
                                       expected.begin() + static_cast<long>(2 * end));
        const std::vector<double> got = recorded_frames();
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the recording differs from mpg123's own decode";
        std::remove(recording_path.c_str());
    }
}

// A 44.1 kHz file on a device that takes 48 kHz only: plug: converts (through the mmap
// access the plug-in offers) and the program plays to its end.
TEST_F(ClientSequences, PlugConvertsToWhatTheDeviceTakes) {
    if (!program_available("aplay")) GTEST_SKIP() << "aplay is not installed";
    use_device(device_int32, "", "48000");
    // A cache of its own: the first open asks a server what this device takes.
    setenv("XDG_CACHE_HOME", test_file("cache-48k").c_str(), 1);
    const ProgramRun run = run_program({"aplay", "-q", "-D", "plug:zorvalin", pattern_wav(Feed::s16, 0, 44100, 44100)});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const WavContents wav = read_wav(recording_path);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.rate, 48000);
    const int64_t recorded = static_cast<int64_t>(recorded_frames().size() / 2);
    EXPECT_NEAR(static_cast<double>(recorded), 48000.0, 200.0);
    setenv("XDG_CACHE_HOME", test_file("cache").c_str(), 1);
}

}  // namespace
