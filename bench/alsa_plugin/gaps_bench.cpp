// No gap at a small ALSA buffer under load: aplay plays a signal that is never silent
// through the plug-in with an ALSA buffer of 10 ms while busy loops (`sh -c 'while :; do :;
// done'`) take the processors, into the sim in real time (its callback thread in the
// real-time class, as a sound card's interrupt keeps time whatever runs), recording every
// half, silent or not. It counts the gaps in the recording between the first and the last
// sound and the underruns aplay reported.
//
// Usage: bench_alsa_gaps [--seconds S] [--busy N] [--buffer-us US] [--device-buffer FRAMES]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "plugin_bench.h"

namespace {
constexpr int32_t rate = 48000;
}

int main(int argc, char** argv) {
    int32_t seconds = 20, busy = 2, buffer_us = 10000, device_buffer = 512;
    for (int i = 1; i < argc; i += 2) {
        const std::string a = i + 1 < argc ? argv[i] : "--help";
        const int32_t v = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
        if (a == "--seconds") seconds = v;
        else if (a == "--busy") busy = v;
        else if (a == "--buffer-us") buffer_us = v;
        else if (a == "--device-buffer") device_buffer = v;
        else {
            std::fprintf(stderr, "usage: bench_alsa_gaps [--seconds S] [--busy N] [--buffer-us US] "
                                 "[--device-buffer FRAMES]\n");
            return 2;
        }
    }
    PluginBench bench("gaps");
    const std::string recording = bench.file("recording.wav");
    bench.use_sim("outputs=2;types=18;rates=48000;mode=realtime;callback_priority=realtime;buffer=" +
                  std::to_string(device_buffer) + ";record_skip_silence=0;record=" + recording);
    const std::string stats = bench.file("plugin-stats.txt");
    setenv("ZORVALIN_ALSA_STATS", stats.c_str(), 1);
    const std::string file = bench.file("signal.wav");
    write_signal_wav(file, rate, static_cast<int64_t>(seconds) * rate);

    std::vector<pid_t> loops;
    for (int32_t i = 0; i < busy; ++i)
        loops.push_back(spawn_program({"sh", "-c", "while :; do :; done"}, "/dev/null"));
    const std::string output = bench.file("aplay.txt");
    const pid_t aplay = spawn_program({"aplay", "-D", "zorvalin", "--buffer-time=" + std::to_string(buffer_us), file}, output);
    const int aplay_code = wait_for(aplay);
    for (const pid_t l : loops) {
        kill(l, SIGKILL);
        wait_for(l);
    }

    int64_t underruns = 0;
    std::string setup;
    std::ifstream said(output);
    for (std::string line; std::getline(said, line);) {
        if (line.find("underrun") != std::string::npos) underruns += 1;
        if (line.find("Playing") != std::string::npos) setup = line;
    }
    const Gaps g = gaps_in(read_recording(recording));
    std::printf("bench_alsa_gaps: aplay --buffer-time=%d through the plug-in, %d s at %d Hz, device buffer %d, "
                "%d busy loop(s); aplay exit %d\n",
                buffer_us, seconds, rate, device_buffer, busy, aplay_code);
    std::printf("  recording: %.2f s of sound, %lld gap(s), %lld silent frame(s), longest %.2f ms\n",
                static_cast<double>(g.sound_frames) / rate, static_cast<long long>(g.gaps),
                static_cast<long long>(g.silent_frames), 1000.0 * static_cast<double>(g.longest) / rate);
    std::printf("  xruns aplay reported: %lld\n", static_cast<long long>(underruns));
    std::ifstream counts(stats);
    for (std::string line; std::getline(counts, line);) std::printf("  plug-in: %s\n", line.c_str());
    return aplay_code == 0 ? 0 : 1;
}
