// The converters' vectorised inner loops, in every instruction set this processor runs,
// against the plain arithmetic they stand for: the FIR loops (unrolled and general) and the
// spectrum product of the FFT stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "resample/fft/block_convolution.h"
#include "resample/fft/fft_stages.h"
#include "resample/fft/real_fft.h"
#include "resample/fir/fir_kernels.h"

namespace {

struct Loops {
    const char* name;
    UpsamplerFir (*upsampler)(int32_t taps, int32_t channels);
    DownsamplerFir (*downsampler)(int32_t taps);
    DownsamplerStereoFir (*downsampler_stereo)(int32_t taps);
    void (*multiply)(double* x, const double* h, int32_t n);
};

std::vector<Loops> loops_to_check() {
    std::vector<Loops> loops = {
        {"chosen", select_upsampler_fir, select_downsampler_fir, select_downsampler_stereo_fir,
         multiply_spectra},
        {"SSE2", upsampler_fir_sse2, downsampler_fir_sse2, downsampler_stereo_fir_sse2,
         multiply_spectra_sse2}};
    if (fft_avx2_supported()) {
        loops.push_back({"AVX2", upsampler_fir_avx2, downsampler_fir_avx2,
                         downsampler_stereo_fir_avx2, multiply_spectra_avx2});
    }
    return loops;
}

std::vector<double> random_values(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::vector<double> v(count);
    for (double& x : v) x = uniform(rng);
    return v;
}

// Random coefficient rows and a phase pattern whose window stands still at every third
// output and otherwise moves by `step`.
struct Fixture {
    std::vector<double> rows;
    std::vector<double> paired_rows;
    std::vector<int32_t> phases;
    std::vector<int32_t> advances;
    std::vector<double> samples;
    FirTables tables(int32_t taps) const {
        return {rows.data(), paired_rows.data(), phases.data(), advances.data(),
                static_cast<int32_t>(phases.size()), taps};
    }
};

Fixture make_fixture(int32_t taps, int32_t row_count, int32_t table_length, int32_t step,
                     int64_t sample_count) {
    Fixture f;
    f.rows = random_values(row_count * taps, taps);
    f.paired_rows.resize(f.rows.size() * 2);
    fill_paired_rows(f.rows.data(), static_cast<int64_t>(f.rows.size()), f.paired_rows.data());
    for (int32_t i = 0; i < table_length; i++) {
        f.phases.push_back((i * 7) % row_count);
        f.advances.push_back(i % 3 == 2 ? 0 : step);
    }
    f.samples = random_values(sample_count, taps + 1000);
    return f;
}

const int32_t tap_counts[] = {1, 2, 3, 5, 6, 7, 8, 10, 13, 17, 19, 24, 34};

void check_upsampler_loop(UpsamplerFir loop, int32_t taps, int32_t channels) {
    const int32_t count = 40, start_phase = 4;
    Fixture f = make_fixture(taps, 5, 9, channels, static_cast<int64_t>(count + taps) * channels);
    const FirTables fir = f.tables(taps);
    const int64_t stride = count + 3;
    std::vector<double> out(stride * channels, 99.0);
    int32_t end_phase =
        loop(fir, f.samples.data(), channels, start_phase, count, out.data(), stride);

    int32_t p = start_phase;
    int64_t window = 0;
    for (int32_t j = 0; j < count; j++) {
        for (int32_t c = 0; c < channels; c++) {
            double sum = 0;
            for (int32_t t = 0; t < taps; t++) {
                sum += f.rows[f.phases[p] * taps + t] * f.samples[window + t * channels + c];
            }
            ASSERT_NEAR(out[c * stride + j], sum, 1e-14) << "output " << j << ", channel " << c;
        }
        window += f.advances[p];
        p = (p + 1) % fir.table_length;
    }
    EXPECT_EQ(end_phase, p);
    EXPECT_EQ(out[count], 99.0);  // nothing past the outputs asked for
}

void check_downsampler_loop(DownsamplerFir loop, int32_t taps) {
    const int32_t step = 3, start = 2, end = 100, stride = 2, start_phase = 5;
    Fixture f = make_fixture(taps, 4, 6, step, end + taps + step);
    const FirTables fir = f.tables(taps);
    std::vector<double> out(2 * end, 99.0);
    int32_t phase = start_phase;
    int32_t n = loop(fir, f.samples.data(), start, end, &phase, out.data(), stride);

    int32_t p = start_phase, expected_n = 0;
    for (int32_t pos = start; pos < end; expected_n++) {
        double sum = 0;
        for (int32_t t = 0; t < taps; t++)
            sum += f.rows[f.phases[p] * taps + t] * f.samples[pos + t];
        ASSERT_NEAR(out[expected_n * stride], sum, 1e-14) << "output " << expected_n;
        ASSERT_EQ(out[expected_n * stride + 1], 99.0);  // the other channel's slot
        pos += f.advances[p];
        p = (p + 1) % fir.table_length;
    }
    EXPECT_EQ(n, expected_n);
    EXPECT_EQ(phase, p);
}

TEST(InnerLoops, UpsamplerFirComputesThePlainSums) {
    for (const Loops& loops : loops_to_check()) {
        for (int32_t taps : tap_counts) {
            for (int32_t channels : {1, 2, 3, 6}) {
                UpsamplerFir loop = loops.upsampler(taps, channels);
                if (loop == nullptr) continue;  // AVX2 serves one and two channels only
                SCOPED_TRACE(testing::Message()
                             << loops.name << ", " << taps << " taps, " << channels << " channels");
                check_upsampler_loop(loop, taps, channels);
            }
        }
    }
}

TEST(InnerLoops, DownsamplerFirComputesThePlainSums) {
    for (const Loops& loops : loops_to_check()) {
        for (int32_t taps : tap_counts) {
            SCOPED_TRACE(testing::Message() << loops.name << ", " << taps << " taps");
            check_downsampler_loop(loops.downsampler(taps), taps);
        }
    }
}

// The stereo loop against the same instruction set's one-channel loop run on each channel:
// the converters' output must not depend on which of the two made it, so bit for bit.
void check_downsampler_pair(DownsamplerStereoFir pair, DownsamplerFir one, int32_t taps) {
    const int32_t step = 3, start = 2, end = 100, start_phase = 5;
    Fixture f = make_fixture(taps, 4, 6, step, end + taps + step);
    const FirTables fir = f.tables(taps);
    const std::vector<double> right = random_values(f.samples.size(), 77);
    std::vector<double> frames(2 * end + 1, 99.0), expected(2 * end + 1, 99.0);
    int32_t phase = start_phase, expected_phase = start_phase, right_phase = start_phase;
    const int32_t n = pair(fir, f.samples.data(), right.data(), start, end, &phase, frames.data());
    const int32_t expected_n =
        one(fir, f.samples.data(), start, end, &expected_phase, expected.data(), 2);
    one(fir, right.data(), start, end, &right_phase, expected.data() + 1, 2);
    EXPECT_EQ(n, expected_n);
    EXPECT_EQ(phase, expected_phase);
    EXPECT_EQ(frames, expected);  // including the untouched value past the last frame
}

TEST(InnerLoops, DownsamplerStereoFirMatchesTheOneChannelLoop) {
    for (const Loops& loops : loops_to_check()) {
        for (int32_t taps : tap_counts) {
            SCOPED_TRACE(testing::Message() << loops.name << ", " << taps << " taps");
            check_downsampler_pair(loops.downsampler_stereo(taps), loops.downsampler(taps), taps);
        }
    }
}

TEST(InnerLoops, SpectrumProductIsBinByBin) {
    for (const Loops& loops : loops_to_check()) {
        for (int32_t n : {2, 4, 6, 8, 10, 2048}) {
            SCOPED_TRACE(testing::Message() << loops.name << ", n = " << n);
            std::vector<double> x = random_values(n, n), h = random_values(n, n + 1);
            std::vector<double> got = x;
            loops.multiply(got.data(), h.data(), n);
            EXPECT_EQ(got[0], x[0] * h[0]);  // the real values at 0 and at half the rate
            EXPECT_EQ(got[1], x[1] * h[1]);
            for (int32_t i = 2; i < n; i += 2) {
                std::complex<double> expected =
                    std::complex<double>(x[i], x[i + 1]) * std::complex<double>(h[i], h[i + 1]);
                ASSERT_NEAR(got[i], expected.real(), 1e-15) << i;
                ASSERT_NEAR(got[i + 1], expected.imag(), 1e-15) << i;
            }
        }
    }
}

// The convolution that takes its product on the bins in the order the stages leave them,
// against real_fft forward, the product and real_fft backward; lengths from 64 (the first
// with a stage before the kernels) past 512 (the first with recursion) to a preset's.
TEST(InnerLoops, ConvolutionWithoutPermutationsMatchesTheRealFftSteps) {
    for (int32_t n = 64; n <= 32768; n *= 2) {
        if (!convolution_table_supported(n)) GTEST_SKIP() << "no AVX2 and FMA here";
        SCOPED_TRACE(testing::Message() << "n = " << n);
        std::vector<int32_t> work(static_cast<size_t>(std::sqrt(n)) + 2, 0);
        std::vector<double> table(n / 2);
        // A filter of n/2 taps scaled as the converters scale theirs, and a block of n/2
        // samples: the linear convolution fits without wrapping around.
        std::vector<double> spectrum = random_values(n, n + 2);
        std::fill(spectrum.begin() + n / 2, spectrum.end(), 0.0);
        for (double& x : spectrum) x *= 2.0 / n;
        real_fft(spectrum.data(), n, 1, work.data(), table.data());
        std::vector<double> factors(convolution_table_length(n));
        ASSERT_TRUE(build_convolution_table(spectrum.data(), n, work.data(), table.data(),
                                            factors.data()));
        std::vector<double> block = random_values(n, n + 3);
        std::vector<double> want = block;
        std::fill(want.begin() + n / 2, want.end(), 0.0);
        real_fft(want.data(), n, 1, work.data(), table.data());
        multiply_spectra(want.data(), spectrum.data(), n);
        real_fft(want.data(), n, -1, work.data(), table.data());
        convolve_block(block.data(), n / 2, spectrum.data(), factors.data(), n, work.data(),
                       table.data());
        double scale = 0;
        for (double x : want) scale = std::max(scale, std::abs(x));
        for (int32_t i = 0; i < n; i++) ASSERT_NEAR(block[i], want[i], 1e-14 * scale) << i;
    }
}

}  // namespace
