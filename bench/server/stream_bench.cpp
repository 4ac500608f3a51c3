// A stream through the real server and the sim driver: the throughput from client to
// driver as a real-time factor (driver in fast mode), and the CPU the server spends per
// second of real-time playback (driver paced like hardware), as a share of one core, both
// for the stream as it is and resampled from 44.1 to 48 kHz at quality 3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "client_internal.h"
#include "platform/driver_registry.h"
#include "platform/platform.h"
#include "zorvalin/client.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string next_to_me(const char* file_name) {
    char folder[4096];
    if (!executable_folder(folder, sizeof folder)) return file_name;
    return std::string(folder) + file_name;
}

// Starts a server whose only driver is the sim with the given settings, opened for 44.1 kHz
// 16-bit stereo into Int32LSB; resampled to resample_rate at quality 3 unless it is 0.
ZorvalinClient* open_stream_on_sim(const std::string& sim_settings, int32_t resample_rate = 0) {
    const std::string folder = next_to_me("bench-drivers");
    setenv("ZORVALIN_DRIVER_DIR", folder.c_str(), 1);
    for (const InstalledDriver& d : installed_drivers_list()) installed_driver_unregister(d.key);
    installed_driver_register("sim", "Sim", "", next_to_me(ZORVALIN_SIM_NAME), sim_settings);
    ZorvalinClient* client =
        zorvalin_start(next_to_me(ZORVALIN_SERVER_NAME).c_str(), 20000, nullptr, nullptr);
    if (client == nullptr) return nullptr;
    ZorvalinSettings settings{};
    settings.buffer_depth = 3;
    if (resample_rate != 0) {
        settings.resample_enabled = 1;
        settings.resample_rate = resample_rate;
        settings.resample_quality = 3;
    }
    zorvalin_store_settings(client, &settings);
    if (zorvalin_open_stream(client, 44100, 16, 2) < 0) {
        zorvalin_quit(client, 10000);
        return nullptr;
    }
    return client;
}

// Writes 16 KiB blocks of 16-bit stereo as fast as the server takes them, for seconds,
// looking for room every poll_ms while there is none.
int64_t feed_for(ZorvalinClient* client, double seconds, uint32_t poll_ms) {
    const std::vector<uint8_t> block(16384, 0x11);
    int64_t written = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const int32_t room = zorvalin_writable_bytes(client);
        if (room < static_cast<int32_t>(block.size())) {
            sleep_ms(poll_ms);
            continue;
        }
        zorvalin_write(client, block.data(), static_cast<int32_t>(block.size()));
        written += static_cast<int64_t>(block.size());
    }
    return written;
}

void BM_ThroughputFastDriver(benchmark::State& state) {
    ZorvalinClient* client = open_stream_on_sim("outputs=2;types=18;buffer=512;rates=44100;mode=fast");
    if (client == nullptr) {
        state.SkipWithError("no stream");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        const int64_t written = feed_for(client, 2.0, 1);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        state.counters["realtime_factor"] = (static_cast<double>(written) / 4 / 44100) / elapsed;
        state.SetBytesProcessed(written);
    }
    zorvalin_quit(client, 10000);
}
BENCHMARK(BM_ThroughputFastDriver)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void measure_server_cpu(benchmark::State& state, ZorvalinClient* client) {
    if (client == nullptr) {
        state.SkipWithError("no stream");
        return;
    }
    for (auto _ : state) {
        // A block is 93 ms of audio: a player that looks for room every 10 ms keeps the
        // ring well filled.
        feed_for(client, 0.5, 10);  // playing steadily before measuring
        const double cpu_before = client_server_cpu_seconds(client);
        const auto start = Clock::now();
        feed_for(client, 8.0, 10);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = client_server_cpu_seconds(client) - cpu_before;
        state.SetIterationTime(elapsed);
        state.counters["server_core_share_percent"] = 100.0 * cpu / elapsed;
    }
    zorvalin_quit(client, 10000);
}

void BM_ServerCpuAtRealTime(benchmark::State& state) {
    measure_server_cpu(
        state, open_stream_on_sim("outputs=2;types=18;buffer=512;rates=44100;mode=realtime"));
}
BENCHMARK(BM_ServerCpuAtRealTime)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The device runs at 48 kHz only: the server resamples the 44.1 kHz stream at quality 3.
void BM_ServerCpuAtRealTimeResampled(benchmark::State& state) {
    const std::string sim = "outputs=2;types=18;buffer=512;rates=48000;mode=realtime";
    measure_server_cpu(state, open_stream_on_sim(sim, 48000));
}
BENCHMARK(BM_ServerCpuAtRealTimeResampled)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
