// Round trips of the server's two channels against a running server, beside the bare
// named-event ping-pong between two processes that every command rides on, in one run.
// Control command 7 (writable space) and real-time command 13 (written time) do almost no
// work, so their cost over the ping-pong is the dispatch.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/platform.h"
#include "zorvalin/client.h"

namespace {

std::string next_to_me(const char* file_name) {
    char folder[4096];
    if (!executable_folder(folder, sizeof folder)) return file_name;
    return std::string(folder) + file_name;
}

// The bare ping-pong: bench_platform in its answering mode plays the other process.
void BM_BarePingPong(benchmark::State& state) {
    const std::string prefix = "zorvalin bench server " + std::to_string(current_process_id());
    const std::string names[4] = {prefix + " request", prefix + " reply", prefix + " ready",
                                  prefix + " stop"};
    PlatformEvent* events[4];
    for (int i = 0; i < 4; ++i) events[i] = event_create_or_open(names[i].c_str());
    const std::string answerer_path = next_to_me(BENCH_PLATFORM_NAME);
    const char* arguments[] = {"--answer", names[0].c_str(), names[1].c_str(), names[2].c_str(),
                               names[3].c_str(), nullptr};
    PlatformProcess* answerer = process_start(answerer_path.c_str(), arguments);
    if (answerer == nullptr || event_wait(events[2], 20000) != WaitResult::first) {
        state.SkipWithError("the answering process did not start");
    } else {
        for (auto _ : state) {
            event_set(events[0]);
            if (event_wait(events[1], 10000) != WaitResult::first) {
                state.SkipWithError("no reply");
                break;
            }
        }
        event_set(events[3]);
    }
    if (answerer != nullptr) {
        if (!process_wait(answerer, 10000, nullptr)) process_kill(answerer);
        process_close(answerer);
    }
    for (PlatformEvent* e : events) event_close(e);
}
BENCHMARK(BM_BarePingPong)->UseRealTime();

ZorvalinClient* server = nullptr;

void BM_ControlWritableBytes(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zorvalin_writable_bytes(server));
}
BENCHMARK(BM_ControlWritableBytes)->UseRealTime();

void BM_RealtimeWrittenTime(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zorvalin_written_time_ms(server));
}
BENCHMARK(BM_RealtimeWrittenTime)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    server = zorvalin_start(next_to_me(ZORVALIN_SERVER_NAME).c_str(), 20000, nullptr, nullptr);
    if (server == nullptr) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return zorvalin_quit(server, 10000) == 0 ? 0 : 1;
}
