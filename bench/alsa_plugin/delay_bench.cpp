// The delay the plug-in tells a client, against the truth. A client of alsa-lib like a
// video player's audio output (an ALSA buffer of 100 ms in 4 periods) writes a pattern in
// real time whose every frame carries its own number, and asks snd_pcm_delay 200 times a
// second. For each ask, frames written - delay is the frame the client believes the
// listener hears. The truth is the frame the device plays at that instant: the timed sim
// stamps every buffer switch in nanoseconds; the half handed at switch j (frames jB ..
// jB + B - 1 of the device) is heard from the switch's time plus the output latency the
// device reports (L frames), one frame per 1/rate after; and the sim's recording tells
// which stream frame the device played at each of its frames. An answer is exact when it
// names a frame heard at some instant between the times taken just before and just after
// the call; otherwise its error is the distance to the nearest of them.
//
// Usage: bench_alsa_delay [--seconds S] [--asks-per-s N] [--buffer-ms MS] [--periods N]
//                         [--device-buffer FRAMES]
#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_bench.h"

namespace {

constexpr int32_t rate = 48000;

struct Ask {
    int64_t before_ns;  // CLOCK_MONOTONIC just before and just after the call: the answer
    int64_t after_ns;   // was true at some instant between the two
    int64_t written;    // frames the client had written
    int64_t delay;      // what snd_pcm_delay answered
};

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The pattern: frame s carries s + 1 on the left and its negation on the right, so that
// silence (0) is never a frame of it.
void pattern(int64_t first, int64_t frames, std::vector<int32_t>& out) {
    out.resize(static_cast<size_t>(2 * frames));
    for (int64_t i = 0; i < frames; ++i) {
        out[static_cast<size_t>(2 * i)] = static_cast<int32_t>(first + i + 1);
        out[static_cast<size_t>(2 * i + 1)] = -static_cast<int32_t>(first + i + 1);
    }
}

struct Errors {
    std::vector<double> ms;  // believed - true, per ask
    int64_t not_playing = 0; // asks before the device's first switch or after its last
    int64_t in_silence = 0;  // asks while the device played silence after the first sound
    int64_t worst_at_ns = 0; // the ask with the largest error
    double worst_ms = 0;
};

// Errors against switch times t[j] (ns) of the device's switches, j from 0.
Errors errors_against(const std::vector<Ask>& asks, const std::vector<int64_t>& t, int64_t B, int64_t L,
                      const std::vector<int32_t>& rec) {
    Errors e;
    const int64_t frames = static_cast<int64_t>(rec.size() / 2);
    int64_t first_sound = 0;
    while (first_sound < frames && rec[2 * first_sound] == 0) ++first_sound;
    for (const Ask& a : asks) {
        // The stream frame heard at instant at (ns); false outside the device's run or in a
        // silence after the first sound.
        const auto heard_at = [&](int64_t at, double& heard, bool& outside) {
            const auto after = std::upper_bound(t.begin(), t.end(), at);
            if (after == t.begin() || after == t.end()) {
                outside = true;
                return false;
            }
            const int64_t j = (after - t.begin()) - 1;
            // The device frame heard at that instant, with its fraction.
            const double d = static_cast<double>(j * B - L) +
                             static_cast<double>(at - t[static_cast<size_t>(j)]) * rate / 1e9;
            const int64_t r = static_cast<int64_t>(std::floor(d));
            if (r < first_sound) {
                heard = d - static_cast<double>(first_sound);  // nothing of the stream heard yet
                return true;
            }
            if (r < frames && rec[static_cast<size_t>(2 * r)] != 0) {
                heard = static_cast<double>(rec[static_cast<size_t>(2 * r)] - 1) + (d - static_cast<double>(r));
                return true;
            }
            return false;
        };
        double first = 0, last = 0;
        bool outside = false;
        if (!heard_at(a.before_ns, first, outside) || !heard_at(a.after_ns, last, outside)) {
            if (outside) e.not_playing += 1;
            else e.in_silence += 1;
            continue;
        }
        // The answer is right when it names a frame heard at some instant of the call.
        const double believed = static_cast<double>(a.written - a.delay);
        const double heard = std::clamp(believed, std::min(first, last), std::max(first, last));
        e.ms.push_back((believed - heard) * 1000.0 / rate);
        if (e.ms.size() == 1 || std::fabs(e.ms.back()) > std::fabs(e.worst_ms)) {
            e.worst_ms = e.ms.back();
            e.worst_at_ns = a.before_ns;
        }
    }
    return e;
}

void print_errors(const char* against, const Errors& e) {
    std::vector<double> magnitude;
    for (double v : e.ms) magnitude.push_back(std::fabs(v));
    const double worst = magnitude.empty() ? 0 : *std::max_element(magnitude.begin(), magnitude.end());
    std::vector<double> sorted = magnitude;
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted.empty() ? 0 : sorted[static_cast<size_t>(0.99 * static_cast<double>(sorted.size() - 1))];
    std::printf("  against %-28s |error| median %.3f ms, 99%% %.3f ms, worst %.3f ms; signed median %+.3f ms "
                "(%zu asks; %lld outside the device's run, %lld in silence)\n",
                against, median(magnitude), p99, worst, median(e.ms), e.ms.size(),
                static_cast<long long>(e.not_playing), static_cast<long long>(e.in_silence));
}

bool check(int err, const char* what) {
    if (err >= 0) return true;
    std::fprintf(stderr, "bench_alsa_delay: %s: %s\n", what, snd_strerror(err));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t seconds = 20, asks_per_s = 200, buffer_ms = 100, periods = 4, device_buffer = 512;
    for (int i = 1; i < argc; i += 2) {
        const std::string a = i + 1 < argc ? argv[i] : "--help";
        const int32_t v = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
        if (a == "--seconds") seconds = v;
        else if (a == "--asks-per-s") asks_per_s = v;
        else if (a == "--buffer-ms") buffer_ms = v;
        else if (a == "--periods") periods = v;
        else if (a == "--device-buffer") device_buffer = v;
        else {
            std::fprintf(stderr, "usage: bench_alsa_delay [--seconds S] [--asks-per-s N] [--buffer-ms MS] "
                                 "[--periods N] [--device-buffer FRAMES]\n");
            return 2;
        }
    }
    PluginBench bench("delay");
    const std::string recording = bench.file("recording.wav");
    const int64_t latency = device_buffer;  // the sim's output latency, stated
    bench.use_sim("outputs=2;types=18;rates=48000;mode=realtime;callback_priority=realtime;buffer=" +
                  std::to_string(device_buffer) + ";latency_out=" + std::to_string(latency) +
                  ";record_skip_silence=0;record=" + recording);

    snd_pcm_t* pcm = nullptr;
    if (!check(snd_pcm_open(&pcm, "zorvalin", SND_PCM_STREAM_PLAYBACK, 0), "open")) return 1;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    unsigned int buffer_us = static_cast<unsigned int>(buffer_ms) * 1000, count = static_cast<unsigned int>(periods);
    if (!check(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "access") ||
        !check(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S32_LE), "format") ||
        !check(snd_pcm_hw_params_set_channels(pcm, hw, 2), "channels") ||
        !check(snd_pcm_hw_params_set_rate(pcm, hw, rate, 0), "rate") ||
        !check(snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr), "buffer") ||
        !check(snd_pcm_hw_params_set_periods_near(pcm, hw, &count, nullptr), "periods") ||
        !check(snd_pcm_hw_params(pcm, hw), "hw_params")) {
        return 1;
    }
    snd_pcm_uframes_t buffer_frames = 0, period_frames = 0;
    snd_pcm_get_params(pcm, &buffer_frames, &period_frames);

    const int64_t total = static_cast<int64_t>(seconds) * rate;
    const int64_t step_ns = 1000000000LL / asks_per_s;
    std::vector<Ask> asks;
    asks.reserve(static_cast<size_t>(seconds * asks_per_s + 16));
    std::vector<int32_t> block;
    int64_t written = 0;
    int64_t xruns = 0;
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    while (written < total || asks.empty()) {
        snd_pcm_sframes_t room = snd_pcm_avail_update(pcm);
        if (room < 0) {
            xruns += room == -EPIPE ? 1 : 0;
            snd_pcm_recover(pcm, static_cast<int>(room), 1);
            continue;
        }
        const int64_t n = std::min<int64_t>(room, total - written);
        if (n > 0) {
            pattern(written, n, block);
            const snd_pcm_sframes_t done = snd_pcm_writei(pcm, block.data(), static_cast<snd_pcm_uframes_t>(n));
            if (done < 0) {
                xruns += done == -EPIPE ? 1 : 0;
                snd_pcm_recover(pcm, static_cast<int>(done), 1);
                continue;
            }
            written += done;
        }
        snd_pcm_sframes_t delay = 0;
        const int64_t before = now_ns();
        const int err = snd_pcm_delay(pcm, &delay);
        const int64_t after = now_ns();
        if (err == 0 && snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING) asks.push_back({before, after, written, delay});
        due.tv_nsec += step_ns;
        while (due.tv_nsec >= 1000000000) {
            due.tv_nsec -= 1000000000;
            due.tv_sec += 1;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    }
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);

    // The device's switches: those of the server that played (the one whose switches carry sound).
    const std::vector<SwitchRecord> records = bench.switch_records();
    int32_t server = 0;
    for (const SwitchRecord& r : records)
        if (r.event == SwitchEvent::buffer_switch && r.audible) server = r.process;
    std::vector<int64_t> t;
    int64_t buffers = device_buffer;
    int32_t starts = 0;
    for (const SwitchRecord& r : records) {
        if (r.process != server) continue;
        if (r.event == SwitchEvent::buffer_switch) t.push_back(r.monotonic_ns);
        if (r.event == SwitchEvent::buffers) buffers = r.audible;
        if (r.event == SwitchEvent::start) starts += 1;
    }
    const std::vector<int32_t> rec = read_recording(recording);
    if (t.empty() || rec.empty() || asks.empty()) {
        std::fprintf(stderr, "bench_alsa_delay: no switch times (%zu), recording (%zu) or asks (%zu)\n",
                     t.size(), rec.size(), asks.size());
        return 1;
    }
    // The device's own clock: the sim paces its switches on a grid of whole periods and calls
    // each one when the system wakes it, never before. The lower envelope of the call times
    // over a few dozen switches finds the grid.
    const double period_ns = 1e9 * static_cast<double>(buffers) / rate;
    std::vector<int64_t> grid(t.size());
    std::vector<double> lateness_us;
    const int64_t reach = 32;
    for (int64_t j = 0; j < static_cast<int64_t>(t.size()); ++j) {
        double best = static_cast<double>(t[static_cast<size_t>(j)]);
        for (int64_t i = std::max<int64_t>(0, j - reach); i < std::min<int64_t>(static_cast<int64_t>(t.size()), j + reach + 1); ++i)
            best = std::min(best, static_cast<double>(t[static_cast<size_t>(i)]) - static_cast<double>(i - j) * period_ns);
        grid[static_cast<size_t>(j)] = static_cast<int64_t>(best);
        lateness_us.push_back(static_cast<double>(t[static_cast<size_t>(j)] - grid[static_cast<size_t>(j)]) / 1000.0);
    }
    std::printf("bench_alsa_delay: %d s at %d Hz, ALSA buffer %lu frames in periods of %lu, device buffer %lld "
                "(latency %lld), %zu asks, %lld xruns, %d device start(s)\n",
                seconds, rate, static_cast<unsigned long>(buffer_frames), static_cast<unsigned long>(period_frames),
                static_cast<long long>(buffers), static_cast<long long>(latency), asks.size(),
                static_cast<long long>(xruns), starts);
    std::printf("  the sim's switches came %.0f us (median), %.0f us (worst) after their due time\n",
                median(lateness_us), *std::max_element(lateness_us.begin(), lateness_us.end()));
    std::vector<double> call_us;
    for (const Ask& a : asks) call_us.push_back(static_cast<double>(a.after_ns - a.before_ns) / 1000.0);
    std::printf("  snd_pcm_delay took %.0f us (median), %.0f us (longest)\n", median(call_us),
                *std::max_element(call_us.begin(), call_us.end()));
    std::printf("delay error (believed heard frame - the nearest frame the device played during the call):\n");
    const Errors by_calls = errors_against(asks, t, buffers, latency, rec);
    print_errors("the buffer-switch calls:", by_calls);
    print_errors("the device's period grid:", errors_against(asks, grid, buffers, latency, rec));
    // The worst ask beside how late the sim's own switches around it came.
    const size_t next = static_cast<size_t>(std::upper_bound(t.begin(), t.end(), by_calls.worst_at_ns) - t.begin());
    double late_around = 0;
    for (size_t j = next >= 3 ? next - 3 : 0; j < std::min(t.size(), next + 3); ++j)
        late_around = std::max(late_around, lateness_us[j]);
    std::printf("  the worst ask (%+.3f ms, %.2f s into the run): the sim's switches around it came up to %.0f us late\n",
                by_calls.worst_ms, static_cast<double>(by_calls.worst_at_ns - t.front()) / 1e9, late_around);
    return 0;
}
