// What the ALSA plug-in's benchmarks share: a folder of their own beside the program, an
// ALSA configuration naming the build tree's plug-in (and alsa-plugins' JACK PCM, for the
// comparisons), the timed sim registered as the only driver, test signals as WAV files,
// the sim's recording read back, programs started and watched through /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "program_spawn.h"
#include "switch_times.h"

// Sets up the environment of this process (inherited by every program and server it
// starts): ALSA_CONFIG_PATH, XDG_CACHE_HOME, ZORVALIN_DRIVER_DIR and the switch-times file,
// all in bench-alsa-<name>/ beside the program, emptied first. pcm.zorvalin is the plug-in
// with plugin_settings added to its definition (e.g. "buffer_depth 1").
struct PluginBench {
    explicit PluginBench(const std::string& name, const std::string& extra_config = "",
                         const std::string& plugin_settings = "");
    // Registers the timed sim as the only driver, "Zorvalin Sim", with these sim settings.
    void use_sim(const std::string& settings) const;
    std::string file(const std::string& name) const { return folder + name; }
    std::vector<SwitchRecord> switch_records() const { return read_switch_records(switch_times); }

    std::string folder;  // with a trailing slash
    std::string switch_times;
};

// A program beside this one.
std::string next_to_me(const std::string& file_name);

// A stereo WAV file of frames frames that is never silent: a sine on the left, a ramp that
// never reaches zero on the right; 16-bit integers, or 32-bit floats.
void write_signal_wav(const std::string& path, int32_t rate, int64_t frames, bool float32 = false);

// The interleaved 32-bit stereo samples of a recording of the sim (device type Int32LSB);
// empty when it is not one.
std::vector<int32_t> read_recording(const std::string& path);

// Runs of silent frames between the first and the last sound of a recording.
struct Gaps {
    int64_t sound_frames = 0;  // first to last sound, inclusive
    int64_t gaps = 0;
    int64_t silent_frames = 0;
    int64_t longest = 0;
};
Gaps gaps_in(const std::vector<int32_t>& stereo);

// Waits for a program started with spawn_program; the exit code (128 + signal); the user+system seconds of it and of the
// children it waited for, into cpu_s when not null.
int wait_for(pid_t pid, double* cpu_s = nullptr);

// A reading of one process from /proc: processor time (ns, the scheduler's sum over its
// live threads) and context switches per thread.
struct ProcessReading {
    bool ok = false;
    int64_t cpu_ns = 0;
    std::map<pid_t, int64_t> voluntary;    // per thread
    std::map<pid_t, int64_t> involuntary;
    int64_t voluntary_total() const;
    int64_t involuntary_total() const;
};
ProcessReading read_process(pid_t pid);
// The processes whose parent is pid.
std::vector<pid_t> children_of(pid_t pid);
// The lines of a text file that contain what.
int64_t lines_containing(const std::string& path, const std::string& what);

double median(std::vector<double> values);
double monotonic_s();
