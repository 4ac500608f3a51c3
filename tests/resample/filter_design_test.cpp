#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "resample/fft/real_fft.h"
#include "resample/fir/filter_design.h"
#include "resample/fir/kaiser.h"
#include "resample/resampler_presets.h"

namespace {

// I0 by its power series in binary128, far more precise than binary64.
double bessel_i0_reference(double x) {
    __float128 q = static_cast<__float128>(x) * x / 4;
    __float128 term = 1, sum = 1;
    for (int k = 1; k < 400 && term > sum * 1e-36; k++) {
        term = term * q / (static_cast<__float128>(k) * k);
        sum += term;
    }
    return static_cast<double>(sum);
}

TEST(Kaiser, BesselI0IsAccurateToAboutOneUnitUpTo18) {
    double worst = 0;
    for (int i = 0; i <= 3600; i++) {
        double x = i * 0.005;
        double want = bessel_i0_reference(x);
        worst = std::max(worst, std::fabs(bessel_i0(x) - want) / want);
    }
    EXPECT_LE(worst, 2.3e-16);  // two units in the last place
    EXPECT_EQ(bessel_i0(0), 1.0);
    EXPECT_EQ(bessel_i0(-3.5), bessel_i0(3.5));
}

TEST(Kaiser, BetaAndLengthFactorFollowKaisersRules) {
    EXPECT_EQ(kaiser_beta(20), 0.0);
    EXPECT_NEAR(kaiser_beta(40), 0.5842 * std::pow(19.0, 0.4) + 0.07886 * 19, 1e-15);
    EXPECT_NEAR(kaiser_beta(96), 9.6205, 5e-5);
    EXPECT_NEAR(kaiser_beta(120), 12.2653, 5e-5);
    EXPECT_NEAR(kaiser_beta(170), 17.7753, 5e-5);
    EXPECT_EQ(length_factor(21), 0.9222);
    EXPECT_NEAR(length_factor(96), (96 - 7.95) / 14.36, 1e-15);
}

TEST(Kaiser, WindowAndWindowedSinc) {
    double beta = kaiser_beta(96);
    EXPECT_EQ(kaiser_window(0, 101, beta), 1.0);
    EXPECT_NEAR(kaiser_window(50, 101, beta), 1 / bessel_i0(beta), 1e-18);
    EXPECT_EQ(kaiser_window(-17, 101, beta), kaiser_window(17, 101, beta));
    // The centre tap is the gain times twice the cutoff over the rate.
    EXPECT_NEAR(windowed_sinc(0, 11025, 44100, 3, 101, beta), 3 * 0.5, 1e-15);
    // A cutoff at a quarter of the rate puts even taps on zeros of the sinc.
    EXPECT_NEAR(windowed_sinc(2, 11025, 44100, 1, 101, beta), 0.0, 1e-16);
    double x = 6.283185307179586 * 11025 / 44100;
    EXPECT_NEAR(windowed_sinc(1, 11025, 44100, 1, 101, beta),
                0.5 * std::sin(x) / x * kaiser_window(1, 101, beta), 1e-16);
}

TEST(FilterDesign, StageFactor) {
    EXPECT_EQ(stage_factor(147), 3);
    EXPECT_EQ(stage_factor(320), 2);
    EXPECT_EQ(stage_factor(6), 2);  // even is preferred
    EXPECT_EQ(stage_factor(1), 1);
}

TEST(FilterDesign, FftLengthLoop) {
    double d = length_factor(96);
    // At quality 0 the first length suffices below about 1.33 MHz.
    FftLengths below = fft_length_rule(1330000, d, 8000, 1024);
    EXPECT_EQ(below.filter_length, 1023);
    EXPECT_EQ(below.fft_length, 2048);
    EXPECT_EQ(below.block_length, 1024);
    FftLengths above = fft_length_rule(1340000, d, 8000, 1024);
    EXPECT_EQ(above.filter_length, 2047);
    EXPECT_EQ(above.fft_length, 4096);
    // 192000 to 44100 at quality 1 needs j = 4.
    ResamplerDesign design = design_resampler(192000, 44100, resampler_preset(1));
    EXPECT_EQ(design.fft_filter_length, 65535);
    EXPECT_EQ(design.fft_length, 131072);
    EXPECT_EQ(design.block_length, 65536);
}

struct WorkedDesign {
    int32_t in, out, quality;
    int32_t k, common_rate, phases, fir_length, fir_taps;
    double cutoff_fir;  // 0: no FIR filter
    int32_t intermediate_rate, fft_filter_length, fft_length;
    double cutoff_fft;  // to the 0.01 Hz of the table
    int32_t discard_frames;
};

const WorkedDesign worked_designs[] = {
    {44100, 48000, 0, 3, 7056000, 160, 867, 6, 47025, 144000, 1023, 2048, 22050, 170},
    {44100, 48000, 1, 3, 7056000, 160, 1103, 7, 47025, 144000, 16383, 32768, 22050, 2730},
    {44100, 48000, 2, 3, 7056000, 160, 1595, 10, 47025, 144000, 16383, 32768, 22050, 2730},
    {44100, 48000, 3, 3, 7056000, 160, 1595, 10, 47025, 144000, 65535, 131072, 22050, 10922},
    {22050, 44100, 0, 1, 44100, 2, 25, 13, 16537.5, 44100, 1023, 2048, 11025, 511},
    {32000, 44100, 0, 2, 14112000, 441, 3081, 7, 30050, 88200, 1023, 2048, 16000, 255},
    {48000, 44100, 0, 3, 7056000, 49, 903, 19, 48000, 144000, 1023, 2048, 21618.03, 159},
    {48000, 44100, 3, 3, 7056000, 49, 1659, 34, 48000, 144000, 65535, 131072, 22037.60, 10040},
    {44100, 32000, 0, 2, 14112000, 160, 3925, 25, 33075, 88200, 1023, 2048, 15735.42, 190},
    {96000, 48000, 0, 1, 96000, 1, 1, 1, 0, 96000, 1023, 2048, 23712.02, 256},
};

ResamplerDesign design_for(const WorkedDesign& w) {
    return design_resampler(w.in, w.out, resampler_preset(w.quality));
}

TEST(FilterDesign, WorkedValues) {
    for (const WorkedDesign& w : worked_designs) {
        SCOPED_TRACE(::testing::Message() << w.in << " to " << w.out << ", quality " << w.quality);
        ResamplerDesign d = design_for(w);
        EXPECT_EQ(d.stage_factor, w.k);
        EXPECT_EQ(d.common_rate, w.common_rate);
        EXPECT_EQ(d.phase_count, w.phases);
        EXPECT_EQ(d.fir_length, w.fir_length);
        EXPECT_EQ(d.fir_taps, w.fir_taps);
        EXPECT_EQ(d.cutoff_fir, w.cutoff_fir);
        EXPECT_EQ(d.intermediate_rate, w.intermediate_rate);
        EXPECT_EQ(d.fft_filter_length, w.fft_filter_length);
        EXPECT_EQ(d.fft_length, w.fft_length);
        EXPECT_EQ(d.block_length, w.fft_length / 2);
        EXPECT_NEAR(d.cutoff_fft, w.cutoff_fft, 0.005);
        EXPECT_EQ(d.discard_frames, w.discard_frames);
        EXPECT_NEAR(d.beta, kaiser_beta(resampler_preset(w.quality).attenuation_db), 0);
        EXPECT_EQ(d.fir_length % 2, 1);
        EXPECT_EQ(d.fft_filter_length % 2, 1);
    }
}

TEST(FilterDesign, UpsamplerLeadingSilence) {
    EXPECT_EQ(design_resampler(44100, 48000, resampler_preset(0)).leading_silence_frames, 3);
    EXPECT_EQ(design_resampler(22050, 44100, resampler_preset(0)).leading_silence_frames, 7);
}

// The phase of FIR output i is the distance from its time i x s to the first FIR input at
// or after it (inputs sit at multiples of M), and the advance is how many inputs the window
// passes on the way to output i + 1: checked here by ceiling divisions.
TEST(FilterDesign, PhaseAndAdvanceTables) {
    auto first_input_at_or_after = [](int64_t time, int64_t m) { return (time + m - 1) / m; };
    for (const WorkedDesign& w : worked_designs) {
        SCOPED_TRACE(::testing::Message() << w.in << " to " << w.out);
        ResamplerDesign d = design_for(w);
        bool up = w.in < w.out;
        int32_t entries = up ? d.phase_count * d.stage_factor : d.phase_count;
        int32_t channels = 3;
        std::vector<int32_t> phase(entries), advance(entries);
        if (up) {
            fill_upsampler_phase_tables(phase.data(), advance.data(), d, channels);
        } else {
            fill_downsampler_phase_tables(phase.data(), advance.data(), d);
        }
        int64_t m = d.phase_count, s = d.output_step;
        for (int32_t i = 0; i < entries; i++) {
            int64_t here = first_input_at_or_after(i * s, m);
            int64_t next = first_input_at_or_after((i + 1) * s, m);
            ASSERT_EQ(phase[i], here * m - i * s) << "entry " << i;
            ASSERT_EQ(advance[i], up ? (next - here) * channels : next - here) << "entry " << i;
        }
    }
}

// Row p of the coefficients holds prototype taps p, p + M, ... (symmetric, taps n and -n
// equal); the prototype's DC gain is its interpolation gain C / r = M, so the phases average
// a gain of 1.
TEST(FilterDesign, FirCoefficientRows) {
    for (const WorkedDesign& w : worked_designs) {
        SCOPED_TRACE(::testing::Message() << w.in << " to " << w.out << ", quality " << w.quality);
        ResamplerDesign d = design_for(w);
        std::vector<double> rows(static_cast<size_t>(d.phase_count) * d.fir_taps, -1.0);
        fill_fir_coefficients(rows.data(), d);
        if (d.cutoff_fir == 0) {
            EXPECT_EQ(rows, std::vector<double>{1.0});
            continue;
        }
        int32_t half = (d.fir_length - 1) / 2;
        double sum = 0;
        for (int32_t p = 0; p < d.phase_count; p++) {
            for (int32_t t = 0; t < d.fir_taps; t++) {
                int32_t k = p + t * d.phase_count;
                double want = k < d.fir_length
                                  ? windowed_sinc(std::abs(k - half), d.cutoff_fir,
                                                  d.common_rate, d.fir_gain, d.fir_length, d.beta)
                                  : 0.0;
                ASSERT_EQ(rows[static_cast<size_t>(p) * d.fir_taps + t], want)
                    << "row " << p << " column " << t;
                sum += want;
            }
        }
        EXPECT_NEAR(sum / d.phase_count, 1.0, 1e-4);
    }
}

// The spectrum is that of the FFT low-pass (scaled by 2/F): flat to within the preset's
// ripple below the cutoff and at least the preset's attenuation down past the transition.
TEST(FilterDesign, FilterSpectrumPassesAndStops) {
    for (const WorkedDesign& w : worked_designs) {
        if (w.quality != 0) continue;  // the long filters need not be windowed here again
        SCOPED_TRACE(::testing::Message() << w.in << " to " << w.out);
        ResamplerDesign d = design_for(w);
        int32_t f = d.fft_length;
        std::vector<double> spectrum(f);
        std::vector<int32_t> work(fft_work_length(f), -1);
        std::vector<double> table(f / 2);
        fill_filter_spectrum(spectrum.data(), d, work.data(), table.data());
        EXPECT_EQ(work[0], f / 4);  // the tables are now built for F

        double ripple = std::pow(10.0, -96 / 20.0) * 2;
        double transition = length_factor(96) * d.intermediate_rate / (d.fft_filter_length - 1);
        double bin_hz = static_cast<double>(d.intermediate_rate) / f;
        for (int32_t k = 1; k < f / 2; k++) {
            double hz = k * bin_hz;
            double gain = std::hypot(spectrum[2 * k], spectrum[2 * k + 1]) * (f / 2) / d.fft_gain;
            if (hz < d.cutoff_fft - transition / 2) {
                ASSERT_NEAR(gain, 1.0, ripple) << hz << " Hz";
            } else if (hz > d.cutoff_fft + transition / 2) {
                ASSERT_LT(gain, ripple) << hz << " Hz";
            }
        }
        EXPECT_NEAR(spectrum[0] * (f / 2) / d.fft_gain, 1.0, ripple);
    }
}

}  // namespace
