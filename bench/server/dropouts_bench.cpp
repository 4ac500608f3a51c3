// Dropouts: plays a signal that is never silent through the server and the sim driver in
// real time, paced as the player paces (zorvalin_wait_writable), optionally with busy
// threads beside it, and counts what the render shows (gaps: runs of silent frames inside
// the signal; silent frames) beside the server's own underrun count. The two must agree.
// The sim's callback thread runs in the real-time class, as a sound card driver's does, so
// a busy machine does not slow the device down with the server.
//
// A probe thread at the time-critical level sleeps one device period at a time beside the
// playback and reports how late the machine woke it: a gap that follows a wake-up later than
// the ring is long belongs to the machine (e.g. a virtual processor held by its host), not
// to the pacing.
//
// Usage: bench_dropouts [--seconds S] [--buffer FRAMES] [--depth D] [--rate HZ]
//                       [--busy N] [--realtime] [--sleep-pacing]
//   --realtime: the process and thread priorities at real-time and time-critical.
//   --sleep-pacing: the pacing clients guessed before zorvalin_wait_writable, for a side by
//                   side comparison: ask for the room, write it, sleep 5 ms when it is 0.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/driver_registry.h"
#include "platform/platform.h"
#include "wav_header.h"
#include "zorvalin/client.h"

namespace {

struct Options {
    int32_t seconds = 20;
    int32_t buffer = 64;
    int32_t depth = 0;
    int32_t rate = 48000;
    int32_t busy = 0;
    bool realtime = false;
    bool sleep_pacing = false;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](int32_t& into) {
            if (i + 1 >= argc) return false;
            into = std::atoi(argv[++i]);
            return true;
        };
        bool ok = true;
        if (a == "--seconds") ok = value(o.seconds);
        else if (a == "--buffer") ok = value(o.buffer);
        else if (a == "--depth") ok = value(o.depth);
        else if (a == "--rate") ok = value(o.rate);
        else if (a == "--busy") ok = value(o.busy);
        else if (a == "--realtime") o.realtime = true;
        else if (a == "--sleep-pacing") o.sleep_pacing = true;
        else ok = false;
        if (!ok) return false;
    }
    return o.seconds > 0 && o.buffer > 0 && o.depth >= 0 && o.rate > 0 && o.busy >= 0;
}

std::string next_to_me(const char* file_name) {
    char folder[4096];
    if (!executable_folder(folder, sizeof folder)) return file_name;
    return std::string(folder) + file_name;
}

// Frame f of the signal: a sine on the left, a ramp that never reaches zero on the right.
void signal_frame(int64_t f, int16_t* out) {
    out[0] = static_cast<int16_t>(std::lround(9000.0 * std::sin(static_cast<double>(f) * 0.0627)));
    out[1] = static_cast<int16_t>(1000 + f % 20000);
}

// What the render holds between the first and the last sound: its 32-bit stereo samples,
// read with the player's WAV reader.
struct Gaps {
    int64_t gaps = 0;
    int64_t silent_frames = 0;
};

Gaps gaps_in(const std::string& path) {
    Gaps g;
    std::ifstream file(path, std::ios::binary);
    WavLayout layout;
    std::string problem;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!file || error || !read_wav_header(file, static_cast<int64_t>(size), layout, problem) ||
        layout.bits != 32 || layout.channels != 2) {
        return g;
    }
    std::vector<int32_t> samples(static_cast<size_t>(2 * layout.frames));
    file.seekg(layout.data_offset);
    file.read(reinterpret_cast<char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(int32_t)));
    const int64_t frames = static_cast<int64_t>(samples.size() / 2);
    const auto silent = [&](int64_t f) { return samples[2 * f] == 0 && samples[2 * f + 1] == 0; };
    int64_t first = 0;
    while (first < frames && silent(first)) ++first;
    int64_t last = frames - 1;
    while (last > first && silent(last)) --last;
    bool in_gap = false;
    for (int64_t f = first; f <= last; ++f) {
        if (silent(f)) {
            g.silent_frames += 1;
            if (!in_gap) g.gaps += 1;
        }
        in_gap = silent(f);
    }
    return g;
}

// How late a time-critical thread sleeping one device period at a time woke up.
struct WakeLateness {
    std::atomic<bool> stop{false};
    int64_t wakes = 0;
    int64_t over_1ms = 0;
    int64_t worst_us = 0;
};

void probe_wake_lateness(std::chrono::microseconds period, WakeLateness& probe) {
    current_thread_set_priority(3);
    auto due = std::chrono::steady_clock::now();
    while (!probe.stop.load(std::memory_order_relaxed)) {
        due += period;
        std::this_thread::sleep_until(due);
        const auto late = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - due).count();
        probe.wakes += 1;
        if (late > 1000) probe.over_1ms += 1;
        probe.worst_us = std::max<int64_t>(probe.worst_us, late);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: bench_dropouts [--seconds S] [--buffer FRAMES] [--depth D] "
                             "[--rate HZ] [--busy N] [--realtime]\n");
        return 2;
    }
    const std::string render = next_to_me("bench-dropouts.wav");
    std::remove(render.c_str());
    const std::string folder = next_to_me("bench-dropouts-drivers");
    environment_set("ZORVALIN_DRIVER_DIR", folder.c_str());
    for (const InstalledDriver& d : installed_drivers_list()) installed_driver_unregister(d.key);
    installed_driver_register("sim", "Sim", "{5A0E7A10-2B6C-4D1E-9F00-0000000DB001}",
                              next_to_me(ZORVALIN_SIM_NAME),
                              "outputs=2;types=18;mode=realtime;callback_priority=realtime;"
                              "buffer=" + std::to_string(o.buffer) + ";rates=" +
                                  std::to_string(o.rate) + ";record=" + render);

    std::atomic<bool> busy_stop{false};
    std::vector<std::thread> busy;
    for (int32_t i = 0; i < o.busy; ++i) {
        busy.emplace_back([&] {
            volatile uint64_t spin = 0;
            while (!busy_stop.load(std::memory_order_relaxed)) spin = spin + 1;
        });
    }

    WakeLateness lateness;
    std::thread probe(probe_wake_lateness,
                      std::chrono::microseconds(int64_t(1000000) * o.buffer / o.rate),
                      std::ref(lateness));

    ZorvalinClient* client = zorvalin_start(next_to_me(ZORVALIN_SERVER_NAME).c_str(), 20000, nullptr, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "bench_dropouts: the server did not start\n");
        return 1;
    }
    ZorvalinSettings settings{};
    settings.buffer_depth = o.depth;
    if (o.realtime) {
        settings.process_priority = 2;
        settings.thread_priority = 3;
    }
    zorvalin_store_settings(client, &settings);
    // As the player does: the writing thread at the level of the server's threads.
    current_thread_set_priority(settings.thread_priority);
    if (zorvalin_open_stream(client, o.rate, 16, 2) < 0) {
        std::fprintf(stderr, "bench_dropouts: the stream was refused\n");
        zorvalin_quit(client, 5000);
        return 1;
    }
    const int64_t total = static_cast<int64_t>(o.seconds) * o.rate;
    const int64_t batch = o.rate / 20;
    std::vector<int16_t> block(static_cast<size_t>(2 * batch));
    int64_t frame = 0;
    bool gone = false;
    while (frame < total && !gone) {
        const int32_t room = o.sleep_pacing
                                 ? zorvalin_writable_bytes(client)
                                 : zorvalin_wait_writable(client, static_cast<int32_t>(batch * 4), 20);
        if (room == ZORVALIN_NO_ANSWER) gone = true;
        const int64_t n = std::min({static_cast<int64_t>(room / 4), batch, total - frame});
        if (!gone && n <= 0 && o.sleep_pacing) sleep_ms(5);
        if (gone || n <= 0) continue;
        for (int64_t i = 0; i < n; ++i) signal_frame(frame + i, &block[static_cast<size_t>(2 * i)]);
        gone = zorvalin_write(client, block.data(), static_cast<int32_t>(n * 4)) != 0;
        frame += n;
    }
    zorvalin_drain(client, 30000);
    const int64_t underruns = zorvalin_underrun_frames(client);
    zorvalin_end_stream(client, 0);
    zorvalin_quit(client, 5000);
    busy_stop = true;
    for (std::thread& t : busy) t.join();
    lateness.stop = true;
    probe.join();

    const Gaps g = gaps_in(render);
    std::printf("buffer %d, depth %d, %d Hz, %d s, %d busy thread(s)%s%s\n", o.buffer, o.depth,
                o.rate, o.seconds, o.busy, o.realtime ? ", real-time priorities" : "",
                o.sleep_pacing ? ", sleep pacing" : "");
    std::printf("gaps %lld, silent frames %lld, server underrun frames %lld%s\n",
                static_cast<long long>(g.gaps), static_cast<long long>(g.silent_frames),
                static_cast<long long>(underruns),
                underruns == g.silent_frames ? "" : "  (they differ)");
    std::printf("machine: a time-critical thread woke up to %.1f ms late, %lld of %lld wake-ups "
                "more than 1 ms late (ring %.1f ms)\n",
                static_cast<double>(lateness.worst_us) / 1000.0,
                static_cast<long long>(lateness.over_1ms), static_cast<long long>(lateness.wakes),
                1000.0 * o.buffer * 4 * (o.depth + 1) / o.rate);
    return gone ? 1 : 0;
}
