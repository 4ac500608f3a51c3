// When servers start and end: probe opens start none, a driver crash under a playing aplay
// is survived, and a program killed outright takes its server along.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "plugin_fixture.h"
#include "test_folder.h"
#include "test_wait.h"
#include "wav_reader.h"

namespace {

using std::chrono::milliseconds;

// A process that has ended (a zombie no one has reaped yet counts as ended).
bool process_ended(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

// What probing programs do: open, look at the hardware parameters, even set them, close.
void probe_open(bool set_params) {
    snd_pcm_t* pcm = nullptr;
    ASSERT_EQ(snd_pcm_open(&pcm, "zorvalin", SND_PCM_STREAM_PLAYBACK, 0), 0);
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    EXPECT_GE(snd_pcm_hw_params_any(pcm, hw), 0);
    if (set_params) {
        EXPECT_EQ(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE), 0);
        EXPECT_EQ(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), 0);
        EXPECT_EQ(snd_pcm_hw_params(pcm, hw), 0);
    }
    snd_pcm_close(pcm);
}

class Lifetime : public PluginTest {};

TEST_F(Lifetime, ProbeOpensStartNoServer) {
    use_device(device_int32, "", "44100,48000,96000");
    // No answer kept yet: the first open asks a server once, and keeps what it said.
    probe_open(false);
    ASSERT_EQ(server_starts().size(), 1u);
    for (int i = 0; i < 4; ++i) probe_open(i % 2 == 0);
    EXPECT_EQ(server_starts().size(), 1u) << "a probe open started a server";
    // The kept answer is the device's: 96 kHz is offered, 88.2 kHz is not.
    snd_pcm_t* pcm = nullptr;
    ASSERT_EQ(snd_pcm_open(&pcm, "zorvalin", SND_PCM_STREAM_PLAYBACK, 0), 0);
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    EXPECT_EQ(snd_pcm_hw_params_test_rate(pcm, hw, 96000, 0), 0);
    EXPECT_NE(snd_pcm_hw_params_test_rate(pcm, hw, 88200, 0), 0);
    EXPECT_EQ(snd_pcm_hw_params_test_channels(pcm, hw, 2), 0);
    EXPECT_NE(snd_pcm_hw_params_test_channels(pcm, hw, 3), 0);
    snd_pcm_close(pcm);
    EXPECT_EQ(server_starts().size(), 1u);
}

TEST_F(Lifetime, ADriverCrashUnderAplayIsSurvived) {
    if (!program_available("aplay")) GTEST_SKIP() << "aplay is not installed";
    const std::string crashed_once = test_file("crashed-once.mark");
    std::remove(crashed_once.c_str());
    // The 100th buffer switch (about a second in) crashes the first server; the restarted
    // server's driver plays on and records afresh.
    use_device(device_int32, "crash=switch:100;crash_once=" + crashed_once);
    const int64_t frames = 3 * test_rate;
    probe_open(false);  // what the device takes is known from here on: no server at open
    const size_t starts_before = server_starts().size();
    const ProgramRun run = run_program({"aplay", "-q", "-D", "zorvalin", pattern_wav(Feed::s16, 0, frames)});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(access(crashed_once.c_str(), F_OK), 0) << "the driver did not crash";
    EXPECT_EQ(server_starts().size() - starts_before, 2u);
    // The restarted server's recording: the pattern from where it resumed to the file's end.
    const std::vector<double> got = recorded_frames();
    ASSERT_GE(got.size(), 2u);
    const int64_t low = static_cast<int64_t>(got[0] / 65536.0) - 1;
    const int64_t wraps = -static_cast<int64_t>(got[1] / 65536.0) - 2;
    const int64_t resumed = wraps * 32767 + low;
    // The restart goes on from the frame written last: what the dead server still held (its
    // rings, 512 x 4 x (buffer_depth 3 + 1) frames, and the driver's two halves) is lost.
    const int64_t crash_frame = 99 * 512;
    EXPECT_GT(resumed, crash_frame - test_rate) << "the restart went back more than a second";
    EXPECT_LE(resumed, crash_frame + 512 * 4 * 4 + 2 * 512) << "more was lost than the server held";
    EXPECT_EQ(recording_mismatch(Feed::s16, device_int32, resumed, frames - resumed), "");
}

TEST_F(Lifetime, AProgramKilledOutrightTakesItsServerAlong) {
    if (!program_available("aplay")) GTEST_SKIP() << "aplay is not installed";
    use_device(device_int32);
    const pid_t player = spawn_program({"aplay", "-q", "-D", "zorvalin", pattern_wav(Feed::s16, 0, 20 * test_rate)},
                                       test_file("killed-aplay.txt"));
    ASSERT_GT(player, 0);
    ASSERT_TRUE(wait_for("the server to play", milliseconds(20000), [&] {
        struct stat info {};
        return !server_starts().empty() && stat(recording_path.c_str(), &info) == 0 && info.st_size > 100000;
    }));
    const pid_t server = server_starts().back();
    ASSERT_FALSE(process_ended(server));
    kill(player, SIGKILL);
    EXPECT_EQ(wait_program(player, 10), 128 + SIGKILL);
    EXPECT_TRUE(wait_for("the server to end", milliseconds(10000), [&] { return process_ended(server); }));
}

}  // namespace
