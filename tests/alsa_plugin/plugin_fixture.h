// What the plug-in's suites share: an ALSA configuration of the test process naming the
// build tree's plug-in by absolute path (ALSA_CONFIG_PATH, inherited by the programs a test
// runs), a sim driver registered for each test and recording in real time, a server
// program wrapper that logs every server start, test files of the pattern signal, and the
// check of a recording against them.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pcm_pattern.h"
#include "program_spawn.h"

constexpr int32_t test_rate = 48000;
// The ASIO sample types the sim records in: integers arrive shifted into 32 bits exactly,
// floats as they are.
constexpr int32_t device_int32 = 18;
constexpr int32_t device_float32 = 19;

struct ProgramRun {
    int exit_code = -1;  // 128 + signal when a signal ended it; -1 when it did not start
    std::string output;  // standard output and error
};

// True when name is an executable in PATH.
bool program_available(const std::string& name);
// Runs the program (argv[0] searched in PATH) with this process's environment, its output
// into a file of the test folder; kills it after limit_s seconds.
ProgramRun run_program(const std::vector<std::string>& argv, int limit_s = 90);
// Waits for a spawned program; -1 when it did not end within limit_s (it is then killed).
int wait_program(pid_t pid, int limit_s);

// The path of a WAV file of frames of the pattern from first on, written once.
std::string pattern_wav(Feed feed, int64_t first, int64_t frames, int32_t rate = test_rate);

class PluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    // Registers the sim (replacing any other driver) recording into recording_path.
    void use_device(int32_t device_type, const std::string& extra = "",
                    const std::string& rates = "44100,48000", bool skip_silence = false);
    // The server processes started so far in this process's instance (the wrapper's log).
    std::vector<pid_t> server_starts() const;

    // The recording's frames, leading and trailing silence (the device before the first and
    // after the last frame) left out, as the reader gives them.
    std::vector<double> recorded_frames() const;
    // Empty when the recording holds, between its leading and trailing silence, exactly the
    // pattern's frames first .. first + frames - 1 in feed on this device type; else what
    // differs.
    std::string recording_mismatch(Feed feed, int32_t device_type, int64_t first, int64_t frames) const;

    std::string recording_path;
    int32_t device_type_used = device_int32;
};
