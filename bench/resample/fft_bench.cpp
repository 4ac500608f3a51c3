// real_fft beside FFTW: forward plus backward of the same length, each followed by the
// rescaling that keeps the data bounded from one iteration to the next, through our SSE2 and
// our AVX2 with FMA stages. The ratios to FFTW, measured side by side in this run, are
// printed at the end: each is run in many short repetitions and the ratio taken between the
// medians. Then the same for the converters' FFT stage on one block (convolve_block) beside
// FFTW doing that convolution, in microseconds per block.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "interleaved_args.h"
#include "median_reporter.h"
#include "resample/fft/block_convolution.h"
#include "resample/fft/fft_stages.h"
#include "resample/fft/real_fft.h"
#include "resample/fir/filter_design.h"
#include "resample/resampler_presets.h"

namespace {

const int64_t lengths[] = {2048, 32768, 131072};

void fill_random(double* data, int64_t n) {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int64_t i = 0; i < n; i++) data[i] = uniform(rng);
}

void scale(double* data, int64_t n, double factor) {
    for (int64_t i = 0; i < n; i++) data[i] *= factor;
}

// real_fft through one instruction set's stages: SSE2, or AVX2 with FMA where the processor
// has them (real_fft itself takes the fastest).
void run_real_fft(benchmark::State& state, const FftStages& stages) {
    int32_t n = static_cast<int32_t>(state.range(0));
    auto* data = static_cast<double*>(fftw_malloc(sizeof(double) * n));  // same alignment
    std::vector<int32_t> work(static_cast<size_t>(std::sqrt(n)) + 2, 0);
    std::vector<double> table(n / 2);
    fill_random(data, n);
    real_fft_using(stages, data, n, 1, work.data(), table.data());  // builds the tables
    for (auto _ : state) {
        real_fft_using(stages, data, n, 1, work.data(), table.data());
        real_fft_using(stages, data, n, -1, work.data(), table.data());
        scale(data, n, 2.0 / n);
        benchmark::ClobberMemory();
    }
    fftw_free(data);
}

void BM_real_fft_sse2(benchmark::State& state) { run_real_fft(state, fft_stages_sse2); }

void BM_real_fft_avx2(benchmark::State& state) {
    if (!fft_avx2_supported()) {
        state.SkipWithError("no AVX2 and FMA on this processor");
        return;
    }
    run_real_fft(state, fft_stages_avx2);
}

void BM_fftw(benchmark::State& state) {
    int32_t n = static_cast<int32_t>(state.range(0));
    double* data = fftw_alloc_real(n);
    fftw_complex* spectrum = fftw_alloc_complex(n / 2 + 1);
    fftw_plan forward = fftw_plan_dft_r2c_1d(n, data, spectrum, FFTW_MEASURE);
    fftw_plan backward = fftw_plan_dft_c2r_1d(n, spectrum, data, FFTW_MEASURE);
    fill_random(data, n);  // after planning, which overwrites the arrays
    for (auto _ : state) {
        fftw_execute(forward);
        fftw_execute(backward);
        scale(data, n, 1.0 / n);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
    fftw_free(spectrum);
    fftw_free(data);
}

// The FFT stage of a converter on one block, as the resamplers run it: half a block of
// samples in, the other half zeros, transformed, multiplied by the filter's spectrum and
// transformed back (convolve_block, with the convolution table where the processor's stages
// have one). FFTW does the same with its r2c and c2r plans and a product loop between, the
// backward transform writing to a buffer of its own so that the zeros stay.
struct ConvolutionInput {
    std::vector<double> samples;   // n / 2 samples
    std::vector<double> spectrum;  // the filter's packed spectrum, scaled by 2 / n
    std::vector<int32_t> work;
    std::vector<double> table;
};

ConvolutionInput convolution_input(int32_t n) {
    ConvolutionInput in;
    in.samples.resize(n / 2);
    fill_random(in.samples.data(), n / 2);
    in.spectrum.assign(n, 0.0);
    fill_random(in.spectrum.data(), n / 2 + 1);  // a filter that fits in half a block
    in.work.assign(fft_work_length(n), 0);
    in.table.resize(n / 2);
    real_fft(in.spectrum.data(), n, 1, in.work.data(), in.table.data());
    scale(in.spectrum.data(), n, 2.0 / n);
    return in;
}

void BM_convolve_block(benchmark::State& state) {
    int32_t n = static_cast<int32_t>(state.range(0));
    ConvolutionInput in = convolution_input(n);
    std::vector<double> convolution_table;
    if (convolution_table_supported(n)) {
        convolution_table.resize(convolution_table_length(n));
        if (!build_convolution_table(in.spectrum.data(), n, in.work.data(), in.table.data(),
                                     convolution_table.data())) {
            convolution_table.clear();
        }
    }
    const double* table = convolution_table.empty() ? nullptr : convolution_table.data();
    auto* block = static_cast<double*>(fftw_malloc(sizeof(double) * n));
    for (auto _ : state) {
        std::memcpy(block, in.samples.data(), sizeof(double) * (n / 2));
        convolve_block(block, n / 2, in.spectrum.data(), table, n, in.work.data(),
                       in.table.data());
        benchmark::ClobberMemory();
    }
    fftw_free(block);
}

void BM_fftw_convolution(benchmark::State& state) {
    int32_t n = static_cast<int32_t>(state.range(0));
    ConvolutionInput in = convolution_input(n);
    // FFTW's layout of the same spectrum: bins 0 to n/2, each (re, im).
    fftw_complex* filter = fftw_alloc_complex(n / 2 + 1);
    for (int32_t k = 1; k < n / 2; k++) {
        filter[k][0] = in.spectrum[2 * k];
        filter[k][1] = in.spectrum[2 * k + 1];
    }
    filter[0][0] = in.spectrum[0];
    filter[0][1] = 0;
    filter[n / 2][0] = in.spectrum[1];
    filter[n / 2][1] = 0;
    double* block = fftw_alloc_real(n);
    double* result = fftw_alloc_real(n);
    fftw_complex* bins = fftw_alloc_complex(n / 2 + 1);
    fftw_plan forward = fftw_plan_dft_r2c_1d(n, block, bins, FFTW_MEASURE);
    fftw_plan backward = fftw_plan_dft_c2r_1d(n, bins, result, FFTW_MEASURE);
    std::fill(block, block + n, 0.0);  // after planning, which overwrites the arrays
    for (auto _ : state) {
        std::memcpy(block, in.samples.data(), sizeof(double) * (n / 2));
        fftw_execute(forward);
        for (int32_t k = 0; k <= n / 2; k++) {
            double re = bins[k][0] * filter[k][0] - bins[k][1] * filter[k][1];
            double im = bins[k][0] * filter[k][1] + bins[k][1] * filter[k][0];
            bins[k][0] = re;
            bins[k][1] = im;
        }
        fftw_execute(backward);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
    fftw_free(bins);
    fftw_free(result);
    fftw_free(block);
    fftw_free(filter);
}

// What an Upsampler builds at construction: the design, the FFT filter's spectrum (which
// also builds the FFT tables), the FIR coefficient rows and the phase tables.
void BM_upsampler_design(benchmark::State& state) {
    ResamplerPreset preset = resampler_preset(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        ResamplerDesign d = design_resampler(44100, 48000, preset);
        std::vector<double> spectrum(d.fft_length);
        std::vector<int32_t> work(fft_work_length(d.fft_length));
        std::vector<double> table(d.fft_length / 2);
        fill_filter_spectrum(spectrum.data(), d, work.data(), table.data());
        std::vector<double> rows(static_cast<size_t>(d.phase_count) * d.fir_taps);
        fill_fir_coefficients(rows.data(), d);
        std::vector<int32_t> phase(d.phase_count * d.stage_factor);
        std::vector<int32_t> advance(phase.size());
        fill_upsampler_phase_tables(phase.data(), advance.data(), d, 2);
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::DoNotOptimize(rows.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int64_t n : lengths) {
        // Registered side by side; their repetitions then run interleaved (interleaved_args).
        for (auto* b : {benchmark::RegisterBenchmark("fftw_r2c_c2r", BM_fftw),
                        benchmark::RegisterBenchmark("real_fft_sse2", BM_real_fft_sse2),
                        benchmark::RegisterBenchmark("real_fft_avx2_fma", BM_real_fft_avx2),
                        benchmark::RegisterBenchmark("fftw_convolution", BM_fftw_convolution),
                        benchmark::RegisterBenchmark("convolve_block", BM_convolve_block)}) {
            b->Arg(n)->Repetitions(15)->MinTime(0.05)->ComputeStatistics("min", minimum);
        }
    }
    benchmark::RegisterBenchmark("upsampler_design_44100_to_48000", BM_upsampler_design)
        ->Arg(0)
        ->Arg(3)
        ->Unit(benchmark::kMillisecond);
    std::vector<char*> args = interleaved_args(argc, argv);
    int arg_count = static_cast<int>(args.size());
    benchmark::Initialize(&arg_count, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int64_t n : lengths) {
        std::string arg = "/" + std::to_string(n);
        double theirs = reporter.median("fftw_r2c_c2r" + arg);
        if (theirs <= 0) continue;
        for (const char* ours_name : {"real_fft_sse2", "real_fft_avx2_fma"}) {
            double ours = reporter.median(ours_name + arg);
            if (ours <= 0) continue;
            std::printf("n = %6lld: %s / FFTW = %.2f\n", static_cast<long long>(n), ours_name,
                        ours / theirs);
        }
    }
    // The FFT stage's own cost, which bounds a converter's speed: per block and as a ratio.
    for (int64_t n : lengths) {
        std::string arg = "/" + std::to_string(n);
        double theirs = reporter.median("fftw_convolution" + arg);
        double ours = reporter.median("convolve_block" + arg);
        if (theirs <= 0 || ours <= 0) continue;
        std::printf("n = %6lld: convolve_block %.1f us, FFTW's r2c, product and c2r %.1f us,"
                    " ratio %.2f\n",
                    static_cast<long long>(n), ours * 1e6, theirs * 1e6, ours / theirs);
    }
    benchmark::Shutdown();
    return 0;
}
