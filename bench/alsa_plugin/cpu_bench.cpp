// Processor time at real time: aplay plays the same 48 kHz stereo file (32-bit float, which
// alsa-plugins' JACK PCM takes as it is, and so does ours) through the plug-in
// into the sim (real time, its callback thread in the real-time class) and through
// alsa-plugins' JACK PCM into `jackd -d dummy` at the same period, both at once, so that
// both see the same machine (the machine is shared and its load changes from minute to
// minute; the ratios are of runs side by side). Over the steady part of each run (2 s after the start to 2 s before the
// end) it reads from /proc the processor time of the client (every thread of each aplay, the
// plug-in's among them), of our server (aplay's child) and of jackd, and the client's
// context switches per device period; aplay's whole run (with the server it waited for) is
// given too. The plug-in's own count of its feeder's wake-ups comes from ZORVALIN_ALSA_STATS.
//
// Usage: bench_alsa_cpu [--seconds S] [--reps N] [--period FRAMES] [--depth D]
//   --depth: the plug-in's buffer_depth (the server's rings; the room signal comes once a
//            quarter of them is free, so a deeper ring wakes the feeder less often).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin_bench.h"

namespace {

constexpr int32_t rate = 48000;

struct Run {
    double client_pct = 0, server_pct = 0;  // of one processor, over the window
    double client_wakes_per_period = 0;     // voluntary context switches, every thread
    double client_switches_per_period = 0;  // voluntary and involuntary
    std::vector<double> thread_wakes_per_period;  // per thread, in order of creation
    double whole_run_cpu_s = 0;             // aplay and the children it waited for
    int exit_code = -1;
    int64_t xruns = 0;  // underruns aplay reported
};

void sleep_until_s(double t) {
    const double left = t - monotonic_s();
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

// Plays the file through both devices at once, so that both see the same machine over the
// same window: ours[0] and jack[0] get the runs.
bool play_both(const PluginBench& bench, const std::string& file, int32_t seconds, int32_t period, pid_t jackd,
               int index, Run& ours, Run& jack) {
    const double started = monotonic_s();
    const std::string said_ours = bench.file("aplay-zorvalin-" + std::to_string(index) + ".txt");
    const std::string said_jack = bench.file("aplay-jack-" + std::to_string(index) + ".txt");
    const pid_t ours_pid = spawn_program({"aplay", "-q", "-D", "zorvalin", file}, said_ours);
    const pid_t jack_pid = spawn_program({"aplay", "-q", "-D", "jack", file}, said_jack);
    sleep_until_s(started + 2.0);
    const std::vector<pid_t> children = children_of(ours_pid);
    const pid_t server = children.empty() ? 0 : children.front();
    const ProcessReading oc0 = read_process(ours_pid), os0 = read_process(server);
    const ProcessReading jc0 = read_process(jack_pid), js0 = read_process(jackd);
    const double t0 = monotonic_s();
    sleep_until_s(started + seconds - 2.0);
    const ProcessReading oc1 = read_process(ours_pid), os1 = read_process(server);
    const ProcessReading jc1 = read_process(jack_pid), js1 = read_process(jackd);
    const double t1 = monotonic_s();
    ours.exit_code = wait_for(ours_pid, &ours.whole_run_cpu_s);
    jack.exit_code = wait_for(jack_pid, &jack.whole_run_cpu_s);
    ours.xruns = lines_containing(said_ours, "underrun");
    jack.xruns = lines_containing(said_jack, "underrun");
    if (!oc0.ok || !oc1.ok || !os0.ok || !os1.ok || !jc0.ok || !jc1.ok || !js0.ok || !js1.ok) {
        std::fprintf(stderr, "bench_alsa_cpu: could not read the processes (%d %d %d %d)\n", ours_pid, server,
                     jack_pid, jackd);
        return false;
    }
    const double window = t1 - t0;
    const double periods = window * rate / period;
    const auto fill = [&](Run& run, const ProcessReading& c0, const ProcessReading& c1, const ProcessReading& s0,
                          const ProcessReading& s1) {
        run.client_pct = 100.0 * static_cast<double>(c1.cpu_ns - c0.cpu_ns) / 1e9 / window;
        run.server_pct = 100.0 * static_cast<double>(s1.cpu_ns - s0.cpu_ns) / 1e9 / window;
        const int64_t wakes = c1.voluntary_total() - c0.voluntary_total();
        run.client_wakes_per_period = static_cast<double>(wakes) / periods;
        run.client_switches_per_period =
            static_cast<double>(wakes + c1.involuntary_total() - c0.involuntary_total()) / periods;
        for (const auto& [tid, n] : c1.voluntary) {
            const auto before = c0.voluntary.find(tid);
            run.thread_wakes_per_period.push_back(
                static_cast<double>(n - (before != c0.voluntary.end() ? before->second : 0)) / periods);
        }
    };
    fill(ours, oc0, oc1, os0, os1);
    fill(jack, jc0, jc1, js0, js1);
    return ours.exit_code == 0 && jack.exit_code == 0;
}

void report(const char* name, const char* server_name, const std::vector<Run>& runs) {
    std::vector<double> client, server, both, wakes, switches, whole;
    int64_t xruns = 0;
    for (const Run& r : runs) {
        xruns += r.xruns;
        client.push_back(r.client_pct);
        server.push_back(r.server_pct);
        both.push_back(r.client_pct + r.server_pct);
        wakes.push_back(r.client_wakes_per_period);
        switches.push_back(r.client_switches_per_period);
        whole.push_back(r.whole_run_cpu_s);
    }
    std::printf("%-22s client %.2f%%  %-8s %.2f%%  sum %.2f%%  | client wake-ups/period %.2f "
                "(all switches %.2f) | aplay whole run %.3f s | xruns %lld\n",
                name, median(client), server_name, median(server), median(both), median(wakes),
                median(switches), median(whole), static_cast<long long>(xruns));
    for (const Run& r : runs) {
        std::printf("    run: client %.2f%% %s %.2f%%, wake-ups/period per thread:", r.client_pct,
                    server_name, r.server_pct);
        for (double w : r.thread_wakes_per_period) std::printf(" %.2f", w);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    int32_t seconds = 20, reps = 3, period = 512, depth = 0;
    for (int i = 1; i < argc; i += 2) {
        const std::string a = i + 1 < argc ? argv[i] : "--help";
        const int32_t v = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
        if (a == "--seconds") seconds = v;
        else if (a == "--reps") reps = v;
        else if (a == "--period") period = v;
        else if (a == "--depth") depth = v;
        else {
            std::fprintf(stderr, "usage: bench_alsa_cpu [--seconds S] [--reps N] [--period FRAMES] [--depth D]\n");
            return 2;
        }
    }
    if (seconds < 6) seconds = 6;
    PluginBench bench("cpu", "pcm.jack {\n  type jack\n  playback_ports { 0 system:playback_1 1 system:playback_2 }\n}\n",
                      "buffer_depth " + std::to_string(depth));
    bench.use_sim("outputs=2;types=18;rates=48000;mode=realtime;callback_priority=realtime;buffer=" +
                  std::to_string(period));
    const std::string stats = bench.file("plugin-stats.txt");
    setenv("ZORVALIN_ALSA_STATS", stats.c_str(), 1);
    const std::string file = bench.file("signal.wav");
    write_signal_wav(file, rate, static_cast<int64_t>(seconds) * rate, true);

    const std::string jack_name = "zvbench" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", jack_name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const pid_t jackd = spawn_program({"jackd", "-n", jack_name, "-d", "dummy", "-r", std::to_string(rate), "-p",
                               std::to_string(period)},
                              bench.file("jackd.txt"));
    const pid_t waiter = spawn_program({"jack_wait", "-s", jack_name, "-w", "-t", "10"}, bench.file("jack_wait.txt"));
    if (wait_for(waiter) != 0) {
        std::fprintf(stderr, "bench_alsa_cpu: jackd did not start (%s)\n", bench.file("jackd.txt").c_str());
        kill(jackd, SIGTERM);
        wait_for(jackd);
        return 1;
    }

    std::vector<Run> ours, jack;
    for (int32_t r = 0; r < reps; ++r) {
        Run o, j;
        if (!play_both(bench, file, seconds, period, jackd, r, o, j)) {
            std::fprintf(stderr, "bench_alsa_cpu: aplay failed (zorvalin %d, jack %d; %s)\n", o.exit_code,
                         j.exit_code, bench.folder.c_str());
            kill(jackd, SIGTERM);
            wait_for(jackd);
            return 1;
        }
        ours.push_back(o);
        jack.push_back(j);
    }
    kill(jackd, SIGTERM);
    wait_for(jackd);

    std::printf("bench_alsa_cpu: aplay, %d Hz stereo float, %d s per run, device period %d frames, plug-in "
                "buffer_depth %d, %d run(s) each, medians; %% of one processor over the %d s window\n",
                rate, seconds, period, depth, reps, seconds - 4);
    report("zorvalin plug-in + sim", "server", ours);
    report("JACK plug-in + jackd", "jackd", jack);
    std::vector<double> client_ratio, sum_ratio;
    for (size_t r = 0; r < ours.size(); ++r) {
        client_ratio.push_back(ours[r].client_pct / jack[r].client_pct);
        sum_ratio.push_back((ours[r].client_pct + ours[r].server_pct) / (jack[r].client_pct + jack[r].server_pct));
    }
    std::printf("ratios ours / JACK, median of the runs: client %.2f, client+server %.2f\n", median(client_ratio),
                median(sum_ratio));
    std::ifstream counts(stats);
    double wakeups_per_period = 0;
    int lines = 0;
    for (std::string line; std::getline(counts, line);) {
        unsigned long long wakeups = 0, frames = 0, calls = 0;
        unsigned long alsa_period = 0;
        if (std::sscanf(line.c_str(), "feeder_wakeups %llu frames %llu period %lu delay_calls %llu", &wakeups,
                        &frames, &alsa_period, &calls) == 4 && frames > 0) {
            wakeups_per_period += static_cast<double>(wakeups) / (static_cast<double>(frames) / period);
            lines += 1;
        }
    }
    if (lines > 0) {
        std::printf("plug-in feeder wake-ups per device period (its own count, whole runs): %.2f\n",
                    wakeups_per_period / lines);
    }
    return 0;
}
