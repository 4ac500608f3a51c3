// The time from a driver crash to the first buffer switch of the restarted server: the
// player (in-process) plays a file through the sim, whose driver crashes in its 20th buffer
// switch once; the sim's call log, stamped with the wall clock, gives both moments.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/driver_registry.h"
#include "platform/platform.h"
#include "player.h"
#include "sim_log_times.h"

namespace {

// The folder and the name are joined with nothing between them, so executable_folder must end its
// answer with a separator. If it fails, the bare name is left, relative to the current directory.
std::string next_to_me(const char* file_name) {
    char folder[4096];
    if (!executable_folder(folder, sizeof folder)) return file_name;
    return std::string(folder) + file_name;
}

// Appends the low byte first, as WAV needs, whatever the host's byte order: 44100 (0xAC44) becomes
// 44 AC 00 00.
void put_u32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One second of a quiet 16-bit stereo square wave at 44.1 kHz.
std::string write_test_file() {
    const uint32_t frames = 44100;
    std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own first 8 bytes: 36 remaining header bytes plus 176400 of
    // samples.
    put_u32(bytes, 36 + frames * 4);
    for (char c : std::string("WAVEfmt ")) bytes.push_back(static_cast<uint8_t>(c));
    put_u32(bytes, 16);
    // Two 16-bit fields go out in one call, the lower half first: 01 00 02 00.
    put_u32(bytes, 1 | (2u << 16));  // PCM, 2 channels
    put_u32(bytes, 44100);
    put_u32(bytes, 44100 * 4);
    put_u32(bytes, 4 | (16u << 16));  // block align 4, 16 bits
    for (char c : std::string("data")) bytes.push_back(static_cast<uint8_t>(c));
    put_u32(bytes, frames * 4);
    // Each value is one stereo frame, +256 or -256 in both channels. The sign flips every 50
    // frames, giving 441 Hz.
    for (uint32_t f = 0; f < frames; ++f) put_u32(bytes, (f / 50) % 2 ? 0x01000100u : 0xff00ff00u);
    const std::string path = next_to_me("bench-crash.wav");
    // The temporary stream closes at the end of this statement, so the file is flushed before the
    // player opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

void BM_CrashToFirstSwitchOfTheRestartedServer(benchmark::State& state) {
    const std::string folder = next_to_me("bench-crash-drivers");
    environment_set("ZORVALIN_DRIVER_DIR", folder.c_str());
    const std::string file = write_test_file();
    const std::string mark = next_to_me("bench-crash.mark");
    const std::string log = next_to_me("bench-crash.log");
    PlayerContext context;
    context.server_path = next_to_me("zorvalin-server");
    context.out = std::fopen(next_to_me("bench-crash-out.txt").c_str(), "w");
    context.err = std::fopen(next_to_me("bench-crash-err.txt").c_str(), "w");
    for (auto _ : state) {
        // Repetitions share these paths. Deleting both files first keeps an earlier run's crash
        // mark and log times out of this one.
        std::remove(mark.c_str());
        std::remove(log.c_str());
        for (const InstalledDriver& d : installed_drivers_list()) installed_driver_unregister(d.key);
        // Switch 20 of 256 frames comes about 116 ms into the one-second file, leaving plenty to
        // play after the restart.
        installed_driver_register("sim", "Sim", "", next_to_me(ZORVALIN_SIM_NAME),
                                  "outputs=2;buffer=256;rates=44100;mode=realtime;log_times=1;log=" +
                                      log + ";crash=switch:20;crash_once=" + mark);
        const char* argv[] = {"zorvalin-play", "-q", file.c_str()};
        if (run_player(3, argv, context) != 0) {
            state.SkipWithError("the player did not play through the crash");
            break;
        }
        std::ifstream log_file(log);
        const int64_t ms = sim_log_crash_to_restart_ms(log_file);
        // Only a negative answer means failure; 0 ms is a valid time.
        if (ms < 0) {
            state.SkipWithError("the log shows no restarted driver");
            break;
        }
        // Manual time is in seconds, so 850 ms is passed as 0.85; the rest of the playback is not
        // counted.
        state.SetIterationTime(static_cast<double>(ms) / 1000.0);
    }
    std::fclose(context.out);
    std::fclose(context.err);
}

// Each repetition calls the function afresh for a single crash, and only statistics over the ten
// are reported.
BENCHMARK(BM_CrashToFirstSwitchOfTheRestartedServer)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
