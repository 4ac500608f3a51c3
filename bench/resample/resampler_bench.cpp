// Throughput of every preset beside libsoxr and libsamplerate on the same stereo signal, for
// 44100 to 48000, 48000 to 44100 and 44100 to 192000 Hz. Each iteration converts one second
// of audio, fed in client-sized pieces; the converter is built and run in once beforehand,
// so neither the filter design nor the start-up is timed. The "x_realtime" counter is the
// audio seconds converted per second of processor time on one core. After the table come
// our presets' throughput as a ratio to libsoxr configured to the same figures (in the
// precision libsoxr picks for them, and in binary64 as ours computes), measured side by side
// in this run from the medians of several repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "contestants.h"
#include "interleaved_args.h"
#include "median_reporter.h"

namespace {

struct Conversion {
    int32_t in, out;
};
const Conversion conversions[] = {{44100, 48000}, {48000, 44100}, {44100, 192000}};
constexpr int32_t channels = 2;
constexpr int64_t piece_frames = 4096;

// One second of a stereo signal: two tones and a little noise, different per channel.
std::vector<double> test_signal(int32_t rate) {
    std::vector<double> s(static_cast<size_t>(rate) * channels);
    uint32_t noise = 12345;
    for (int32_t n = 0; n < rate; n++) {
        for (int32_t c = 0; c < channels; c++) {
            noise = noise * 1664525u + 1013904223u;
            double t = static_cast<double>(n) / rate;
            s[n * channels + c] = 0.4 * std::sin(2 * std::numbers::pi * (440 + 110 * c) * t) +
                                  0.3 * std::sin(2 * std::numbers::pi * 9000 * t) +
                                  0.05 * (static_cast<double>(noise) / 4294967296.0 - 0.5);
        }
    }
    return s;
}

void convert_second(StreamConverter& converter, const std::vector<double>& signal,
                    SampleBuffer* out) {
    const int64_t frames = static_cast<int64_t>(signal.size()) / channels;
    for (int64_t pos = 0; pos < frames; pos += piece_frames) {
        out->size = 0;  // the output is taken away after each piece
        converter.convert(signal.data() + pos * channels, std::min(piece_frames, frames - pos),
                          out);
        benchmark::DoNotOptimize(out->data.get());
    }
}

void run_contestant(benchmark::State& state, const Contestant& contestant, Conversion c) {
    std::unique_ptr<StreamConverter> converter = contestant.make(c.in, c.out, channels);
    if (converter == nullptr) {
        state.SkipWithError("cannot do this conversion");
        return;
    }
    const std::vector<double> signal = test_signal(c.in);
    SampleBuffer out;
    convert_second(*converter, signal, &out);  // past the filters' start-up
    for (auto _ : state) convert_second(*converter, signal, &out);
    state.SetItemsProcessed(state.iterations() * c.in);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

std::string benchmark_name(const Contestant& contestant, Conversion c) {
    return std::to_string(c.in) + "_to_" + std::to_string(c.out) + "/" + contestant.name;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Contestant> contestants = all_contestants();
    for (Conversion c : conversions) {
        for (const Contestant& contestant : contestants) {
            benchmark::RegisterBenchmark(benchmark_name(contestant, c).c_str(), run_contestant,
                                         contestant, c)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5)
                ->MinTime(0.1)
                ->ComputeStatistics("min", minimum);
        }
    }
    std::vector<char*> args = interleaved_args(argc, argv);
    int arg_count = static_cast<int>(args.size());
    benchmark::Initialize(&arg_count, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Median repetition, in times real time (one audio second per iteration).
    auto realtime = [&](const std::string& name) {
        double time = reporter.median(name);
        return time <= 0 ? 0.0 : 1.0 / time;
    };
    std::printf("\nThroughput, stereo, median repetition, times real time on one core:\n");
    std::printf("%-34s", "converter");
    for (Conversion c : conversions) std::printf(" %9d>%-6d", c.in, c.out);
    std::printf("\n");
    for (const Contestant& contestant : contestants) {
        std::printf("%-34s", contestant.name.c_str());
        for (Conversion c : conversions) {
            std::printf(" %16.0f", realtime(benchmark_name(contestant, c)));
        }
        std::printf("\n");
    }
    std::printf(
        "\nOurs / libsoxr at the same preset's figures (throughput ratio; libsoxr "
        "in its own precision, then in binary64):\n");
    for (int32_t q = 0; q < 4; q++) {
        const std::string preset = "q" + std::to_string(q);
        std::printf("%s:", preset.c_str());
        for (Conversion c : conversions) {
            auto rate = [&](const std::string& name) {
                return realtime(std::to_string(c.in) + "_to_" + std::to_string(c.out) + "/" + name);
            };
            double ours = rate("ours " + preset);
            double theirs = rate("soxr at " + preset + " figures");
            double theirs64 = rate("soxr at " + preset + " figures, binary64");
            std::printf("  %d>%d", c.in, c.out);
            for (double t : {theirs, theirs64}) {
                if (ours > 0 && t > 0) {
                    std::printf(" %.2f", ours / t);
                } else {
                    std::printf(" n/a");
                }
            }
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
