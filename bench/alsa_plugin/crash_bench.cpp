// From a driver crash to sound again: aplay plays through the plug-in into the sim, whose
// driver crashes inside its Nth buffer switch once (crash=switch:N;crash_once=PATH). The
// client library starts a fresh server and the plug-in plays on. The sim's call log,
// stamped with the wall clock, gives the crash (the last line of the crashed driver, the
// switch it crashed in); the timed sim gives the fresh server's first buffer switch that
// the host filled with sound, in nanoseconds of the same clock.
//
// Usage: bench_alsa_crash [--runs N] [--crash-switch N] [--seconds S] [--device-buffer FRAMES]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "plugin_bench.h"

namespace {

constexpr int32_t rate = 48000;

// The wall-clock milliseconds of the crash: the last buffer switch logged before a driver
// object is created after switches began (the fresh server's); -1 when there is none.
int64_t crash_ms(const std::string& log_path) {
    std::ifstream log(log_path);
    int64_t last_switch = -1;
    for (std::string line; std::getline(log, line);) {
        long long at = 0;
        char what[64] = {};
        if (std::sscanf(line.c_str(), "%lld %63s", &at, what) != 2) continue;
        const std::string call = what;
        if (call == "bufferSwitch") last_switch = at;
        if (call == "created" && last_switch >= 0) return last_switch;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t runs = 5, crash_switch = 100, seconds = 4, device_buffer = 512;
    for (int i = 1; i < argc; i += 2) {
        const std::string a = i + 1 < argc ? argv[i] : "--help";
        const int32_t v = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
        if (a == "--runs") runs = v;
        else if (a == "--crash-switch") crash_switch = v;
        else if (a == "--seconds") seconds = v;
        else if (a == "--device-buffer") device_buffer = v;
        else {
            std::fprintf(stderr, "usage: bench_alsa_crash [--runs N] [--crash-switch N] [--seconds S] "
                                 "[--device-buffer FRAMES]\n");
            return 2;
        }
    }
    PluginBench bench("crash");
    const std::string file = bench.file("signal.wav");
    write_signal_wav(file, rate, static_cast<int64_t>(seconds) * rate);
    std::vector<double> to_sound, to_created, to_switch;
    for (int32_t r = 0; r < runs; ++r) {
        const std::string n = std::to_string(r);
        const std::string log = bench.file("sim-" + n + ".log"), times = bench.file("switch-times-" + n + ".bin");
        setenv(switch_times_variable, times.c_str(), 1);
        bench.use_sim("outputs=2;types=18;rates=48000;mode=realtime;callback_priority=realtime;buffer=" +
                      std::to_string(device_buffer) + ";log_times=1;log=" + log + ";crash=switch:" +
                      std::to_string(crash_switch) + ";crash_once=" + bench.file("crashed-" + n));
        const pid_t aplay = spawn_program({"aplay", "-q", "-D", "zorvalin", file}, bench.file("aplay-" + n + ".txt"));
        const int code = wait_for(aplay);
        const int64_t crashed = crash_ms(log);
        // The crashed server: the one whose switches came first; the fresh one, the next that switched.
        const std::vector<SwitchRecord> records = read_switch_records(times);
        int32_t first = 0, fresh = 0;
        double created = -1, switched = -1, sounded = -1;
        for (const SwitchRecord& rec : records) {
            if (rec.event == SwitchEvent::buffer_switch && first == 0) first = rec.process;
            if (first == 0 || rec.process == first) continue;
            const double ms = static_cast<double>(rec.realtime_ns) / 1e6 - static_cast<double>(crashed);
            if (rec.event == SwitchEvent::created && fresh == 0) {
                fresh = rec.process;
                created = ms;
            }
            if (rec.process != fresh) continue;
            if (rec.event == SwitchEvent::buffer_switch && switched < 0) switched = ms;
            if (rec.event == SwitchEvent::buffer_switch && rec.audible && sounded < 0) sounded = ms;
        }
        if (code != 0 || crashed < 0 || sounded < 0) {
            std::fprintf(stderr, "bench_alsa_crash: run %d: aplay exit %d, crash at %lld, sound again %.1f ms (%s)\n",
                         r, code, static_cast<long long>(crashed), sounded, bench.folder.c_str());
            return 1;
        }
        std::printf("  run %d: fresh driver created %.1f ms, first switch %.1f ms, first switch with sound %.1f ms "
                    "after the crash\n", r, created, switched, sounded);
        to_sound.push_back(sounded);
        to_created.push_back(created);
        to_switch.push_back(switched);
    }
    std::printf("bench_alsa_crash: aplay through the plug-in, crash in switch %d of %d frames at %d Hz, %d runs\n",
                crash_switch, device_buffer, rate, runs);
    std::printf("  crash to sound again: median %.1f ms, worst %.1f ms (fresh driver created: median %.1f ms; "
                "its first switch: median %.1f ms)\n",
                median(to_sound), *std::max_element(to_sound.begin(), to_sound.end()), median(to_created),
                median(to_switch));
    return 0;
}
