/*
 * Holds the real FFT and the fused convolution to a long double reference, to hand-worked spectra
 * and to the table layout callers rely on. The reference is itself checked first against a direct
 * DFT. Tests with the RealFft fixture get their stage set in SetUp and transform a vector in
 * place. An FftArrays carries the tables from one call to the next, so the order of calls on the
 * same arrays decides whether tables are built, reused or rebuilt. Tolerances against the
 * reference grow with log2 of the length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fft_reference.h"
#include "resample/fft/fft_stages.h"
#include "resample/fft/real_fft.h"

// The largest length checked against the reference; smaller under the sanitizers, whose
// builds are slow.
#ifndef ZV_FFT_LARGEST_N
#define ZV_FFT_LARGEST_N 131072
#endif

namespace {

const double pi = 3.141592653589793;

// The caller-owned arrays, sized as the resamplers size them; entry 0 of work is 0.
struct FftArrays {
    // After a transform, entries 0 and 1 hold the counts of twiddle and split entries. The 0 at
    // the start stands for no tables yet, so the first transform builds them.
    std::vector<int32_t> work;
    // Filled with NaN so that a test can tell which entries a transform wrote. For n = 1024 the
    // two tables together take 512 doubles.
    std::vector<double> table;
    explicit FftArrays(int32_t n)
        : work(static_cast<size_t>(std::sqrt(static_cast<double>(n))) + 2, 0),
          table(n / 2 > 0 ? n / 2 : 1, std::numeric_limits<double>::quiet_NaN()) {}
};

// The same seed gives the same values again. The tests derive seeds from n, so each length gets
// its own data and a failure can be repeated.
std::vector<double> random_values(int32_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = uniform(rng);
    return v;
}

// Largest deviation from the reference, relative to the reference's largest magnitude.
double relative_error(const std::vector<double>& got, const std::vector<long double>& want) {
    // The sums run in long double so that the comparison adds next to no rounding of its own. The
    // reference must have a nonzero element, as the result is divided by its largest magnitude.
    long double scale = 0, error = 0;
    for (size_t i = 0; i < want.size(); i++) {
        scale = std::max(scale, std::fabs(want[i]));
        error = std::max(error, std::fabs(got[i] - want[i]));
    }
    return static_cast<double>(error / scale);
}

// Rounding error builds up with the number of stages, which is log2 n for a power of two. The
// bound is 1e-14 for n = 1024 and 1.7e-14 for n = 131072.
double accuracy_bound(int32_t n) { return 1e-15 * std::log2(static_cast<double>(n)); }

// Powers of two from 2, with largest itself included if it is one: 20 gives 2, 4, 8, 16. Keep
// largest below 2^30, since n is doubled once more before the loop ends.
std::vector<int32_t> lengths_up_to(int32_t largest) {
    std::vector<int32_t> lengths;
    for (int32_t n = 2; n <= largest; n *= 2) lengths.push_back(n);
    return lengths;
}

// The later tests lean on this reference, so it is compared with the plain sum first, up to 512
// points because the cost of that sum grows with n squared. The bound lies below the rounding of a
// double and counts on a long double that is wider.
TEST(FftReference, RadixTwoMatchesDirectDft) {
    for (int32_t n = 2; n <= 512; n *= 2) {
        std::vector<double> re = random_values(n, n), im = random_values(n, n + 1);
        std::vector<ComplexL> z(n);
        for (int32_t i = 0; i < n; i++) z[i] = ComplexL(re[i], im[i]);
        for (int32_t sign : {+1, -1}) {
            std::vector<ComplexL> fast = reference_fft(z, sign), direct = direct_dft(z, sign);
            long double scale = 0, error = 0;
            for (int32_t k = 0; k < n; k++) {
                scale = std::max(scale, std::abs(direct[k]));
                error = std::max(error, std::abs(fast[k] - direct[k]));
            }
            EXPECT_LT(error / scale, 1e-17L) << "n " << n << " sign " << sign;
        }
    }
}

// Every test below runs with each implementation of the transform this processor has.
class RealFft : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "avx2") {
            // GTEST_SKIP returns from SetUp, and googletest then leaves out the test body, so the
            // stages pointer that is still null here is not used.
            if (!fft_avx2_supported()) GTEST_SKIP() << "no AVX2 and FMA here";
            stages = &fft_stages_avx2;
        } else {
            stages = &fft_stages_sse2;
        }
    }
    // Works in place on the whole vector, whose size is the transform length; direction is 1 for
    // forward and -1 for backward. The arrays go by reference because the tables built here must
    // still be there for the next call.
    void transform(std::vector<double>& data, int32_t direction, FftArrays& arrays) {
        real_fft_using(*stages, data.data(), static_cast<int32_t>(data.size()), direction,
                       arrays.work.data(), arrays.table.data());
    }
    const FftStages* stages = nullptr;
};

TEST_P(RealFft, ForwardAndBackwardMatchTheReference) {
    for (int32_t n : lengths_up_to(ZV_FFT_LARGEST_N)) {
        // New arrays for each length make the forward transform build tables of exactly that size;
        // the backward one below then reuses them.
        FftArrays arrays(n);
        std::vector<double> x = random_values(n, 100 + n);
        std::vector<double> spectrum = x;
        transform(spectrum, 1, arrays);
        EXPECT_LE(relative_error(spectrum, reference_real_forward(x)), accuracy_bound(n))
            << "forward, n " << n;

        // Random numbers will do as a spectrum: elements 0 and 1 are two real bins and the rest
        // are free pairs, so no set of n reals is ruled out.
        std::vector<double> packed = random_values(n, 200 + n);
        std::vector<double> y = packed;
        transform(y, -1, arrays);
        EXPECT_LE(relative_error(y, reference_real_backward(packed)), accuracy_bound(n))
            << "backward, n " << n;
    }
}

// Tables built for the largest length serve every shorter one through their sub-tables.
TEST_P(RealFft, TablesBuiltForALongerLengthServeShorterOnes) {
    FftArrays arrays(ZV_FFT_LARGEST_N);
    std::vector<double> first = random_values(ZV_FFT_LARGEST_N, 7);
    // Run only to fill the tables; its result is not looked at. The loop then stays at half this
    // length and below, so no rebuild is called for.
    transform(first, 1, arrays);
    for (int32_t n : lengths_up_to(ZV_FFT_LARGEST_N / 2)) {
        std::vector<double> x = random_values(n, 300 + n);
        std::vector<double> spectrum = x;
        transform(spectrum, 1, arrays);
        EXPECT_LE(relative_error(spectrum, reference_real_forward(x)), accuracy_bound(n))
            << "forward, n " << n;
        std::vector<double> y = x;
        transform(y, -1, arrays);
        EXPECT_LE(relative_error(y, reference_real_backward(x)), accuracy_bound(n))
            << "backward, n " << n;
    }
}

// The fused convolution against its three steps done apart: forward, the bin by bin
// product (elements 0 and 1 real, each pair complex), backward.
TEST_P(RealFft, FusedConvolutionMatchesTransformProductTransform) {
    for (int32_t n : lengths_up_to(ZV_FFT_LARGEST_N)) {
        FftArrays arrays(n);
        // Used as a spectrum already in packed form, so h is not transformed on either side of the
        // comparison.
        std::vector<double> h = random_values(n, 500 + n);
        std::vector<double> x = random_values(n, 600 + n);
        std::vector<double> want = x;
        transform(want, 1, arrays);
        want[0] *= h[0];
        want[1] *= h[1];
        for (int32_t i = 2; i < n; i += 2) {
            // Kept in a local because the next line still needs the old want[i]. Storing it at
            // once would spoil the imaginary part.
            double re = want[i] * h[i] - want[i + 1] * h[i + 1];
            want[i + 1] = want[i] * h[i + 1] + want[i + 1] * h[i];
            want[i] = re;
        }
        transform(want, -1, arrays);
        std::vector<double> got = x;
        convolve_using(*stages, got.data(), n, h.data(), arrays.work.data(), arrays.table.data());
        double scale = 0, error = 0;
        for (int32_t i = 0; i < n; i++) {
            scale = std::max(scale, std::abs(want[i]));
            error = std::max(error, std::abs(got[i] - want[i]));
        }
        // No scaling is needed before comparing: both results carry the same factor of n / 2 left
        // by an unscaled forward and backward pair.
        EXPECT_LE(error / scale, accuracy_bound(n)) << "n " << n;
    }
}

TEST_P(RealFft, ForwardThenBackwardGivesHalfNTimesTheInput) {
    for (int32_t n : lengths_up_to(ZV_FFT_LARGEST_N)) {
        FftArrays arrays(n);
        std::vector<double> x = random_values(n, 400 + n);
        std::vector<double> y = x;
        transform(y, 1, arrays);
        transform(y, -1, arrays);
        double error = 0;
        // Neither direction divides by the length, so a round trip of 1024 points returns 512
        // times the input. The factor is a power of two, so multiplying by it adds no rounding to
        // the expected value.
        for (int32_t i = 0; i < n; i++) error = std::max(error, std::fabs(y[i] - x[i] * (n / 2)));
        // Dividing by n / 2 brings the error back to the scale of the input, which lies within 1
        // of zero. The bound is doubled because two transforms add their errors.
        EXPECT_LE(error / (n / 2), 2 * accuracy_bound(n)) << "n " << n;
    }
}

// Forward gives sum and difference, 3 + 5 = 8 and 3 - 5 = -2; backward gives half of each, 4 and
// -1. Small integers and halves are exact in binary, so plain equality is right here.
TEST_P(RealFft, TwoValues) {
    FftArrays arrays(2);
    std::vector<double> a = {3.0, 5.0};
    transform(a, 1, arrays);
    EXPECT_EQ(a, (std::vector<double>{8.0, -2.0}));
    std::vector<double> b = {3.0, 5.0};
    transform(b, -1, arrays);
    EXPECT_EQ(b, (std::vector<double>{4.0, -1.0}));
}

// The impulses pin down the packing and the plus sign of I[k].
TEST_P(RealFft, UnitImpulses) {
    for (int32_t n : {4, 8, 16, 32, 64, 128, 256, 1024, 4096}) {
        FftArrays arrays(n);
        std::vector<double> at0(n, 0.0);
        // An impulse at 0 has a flat spectrum: 1 in each real part and 0 in each imaginary part.
        // Element 1 is also 1, because it holds the real bin n / 2 and not the imaginary part of
        // bin 0.
        at0[0] = 1;
        transform(at0, 1, arrays);
        EXPECT_NEAR(at0[0], 1.0, 1e-15) << "n " << n;
        EXPECT_NEAR(at0[1], 1.0, 1e-15) << "n " << n;
        for (int32_t k = 1; k < n / 2; k++) {
            EXPECT_NEAR(at0[2 * k], 1.0, 1e-15) << "n " << n << " k " << k;
            EXPECT_NEAR(at0[2 * k + 1], 0.0, 1e-15) << "n " << n << " k " << k;
        }

        std::vector<double> at1(n, 0.0);
        // One sample later, bin k becomes cos + i sin of 2 pi k / n. For n = 8 and k = 2 the pair
        // is (0, 1), where the opposite sign convention would give (0, -1). Bin n / 2, in element
        // 1, is cos(pi) = -1.
        at1[1] = 1;
        transform(at1, 1, arrays);
        EXPECT_NEAR(at1[0], 1.0, 1e-15) << "n " << n;
        EXPECT_NEAR(at1[1], -1.0, 1e-15) << "n " << n;
        for (int32_t k = 1; k < n / 2; k++) {
            EXPECT_NEAR(at1[2 * k], std::cos(2 * pi * k / n), 1e-15) << "n " << n << " k " << k;
            EXPECT_NEAR(at1[2 * k + 1], std::sin(2 * pi * k / n), 1e-15)
                << "n " << n << " k " << k;
        }
    }
}

TEST_P(RealFft, TablesAreBuiltOnFirstUseReusedForShorterAndRebuiltForLongerLengths) {
    FftArrays arrays(4096);
    std::vector<double> x = random_values(1024, 1);
    transform(x, 1, arrays);
    // Each table has n / 4 entries, 256 for n = 1024. The split table follows the twiddles, so it
    // starts at index 256 and ends before 512.
    EXPECT_EQ(arrays.work[0], 256);  // twiddle entries
    EXPECT_EQ(arrays.work[1], 256);  // split entries
    EXPECT_EQ(arrays.table[0], 1.0);
    EXPECT_NEAR(arrays.table[256], std::cos(pi / 4), 1e-16);  // split table, entry 0
    EXPECT_TRUE(std::isnan(arrays.table[512]));                // nothing beyond n/2

    // A snapshot to show that the shorter transform writes nothing. It is compared with memcmp
    // because NaN is unequal to itself, which would make a comparison of doubles fail.
    std::vector<double> built = arrays.table;
    std::vector<double> shorter = random_values(256, 2);
    transform(shorter, -1, arrays);
    EXPECT_EQ(arrays.work[0], 256);
    EXPECT_EQ(arrays.work[1], 256);
    // Byte for byte: the two entries the twiddle chain leaves unused are still NaN.
    EXPECT_EQ(std::memcmp(arrays.table.data(), built.data(), 512 * sizeof(double)), 0);

    // Four times the length the tables were built for, so both are rebuilt with 1024 entries. The
    // last entry of the split table is then 1024 + 1024 - 1 = 2047.
    std::vector<double> longer = random_values(4096, 3);
    transform(longer, 1, arrays);
    EXPECT_EQ(arrays.work[0], 1024);
    EXPECT_EQ(arrays.work[1], 1024);
    EXPECT_NEAR(arrays.table[1024], std::cos(pi / 4), 1e-16);  // the split table moved
    EXPECT_FALSE(std::isnan(arrays.table[2047]));
}

// n = 8 builds only the split table (after the 2 twiddle entries it does not build) and
// n = 4 builds nothing; the NaNs left in the table prove nothing else is read.
TEST_P(RealFft, EightAndFourPointsWithoutTables) {
    for (int32_t n : {8, 4}) {
        FftArrays arrays(n);
        std::vector<double> x = random_values(n, 500 + n);
        std::vector<double> spectrum = x;
        transform(spectrum, 1, arrays);
        EXPECT_LE(relative_error(spectrum, reference_real_forward(x)), accuracy_bound(n));
        std::vector<double> y = x;
        transform(y, -1, arrays);
        EXPECT_LE(relative_error(y, reference_real_backward(x)), accuracy_bound(n));
        // The count is recorded as n / 4 although no twiddle entry is written, so it still marks
        // where the split table begins: index 2 for n = 8.
        EXPECT_EQ(arrays.work[0], n / 4);
        EXPECT_TRUE(std::isnan(arrays.table[0]));
        if (n == 8) {
            EXPECT_EQ(arrays.work[1], 2);
            EXPECT_TRUE(std::isnan(arrays.table[1]));
            EXPECT_NEAR(arrays.table[2], std::cos(pi / 4), 1e-16);
            EXPECT_NEAR(arrays.table[3], 0.5 * std::cos(pi / 4), 1e-16);
        } else {
            EXPECT_EQ(arrays.work[1], 1);
            EXPECT_TRUE(std::isnan(arrays.table[1]));
        }
    }
}

// Both names are registered on every processor and avx2 is skipped at run time, so the list of
// tests stays the same. The name function must return only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Implementations, RealFft, ::testing::Values("sse2", "avx2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// The table layout the callers' arrays hold: a chain of twiddle sub-tables, then the split
// table, for n = 256 (64 twiddle and 64 split entries).
TEST(RealFftTables, LayoutOfTheTwiddleAndSplitTables) {
    FftArrays arrays(256);
    std::vector<double> x = random_values(256, 9);
    real_fft(x.data(), 256, 1, arrays.work.data(), arrays.table.data());
    const double* t = arrays.table.data();
    // Sub-tables of 32, 16, 8, 4 and 2 entries start at 0, 32, 48, 56 and 60. They end at 62,
    // which leaves two of the 64 twiddle entries unused. The angle step d doubles each time h
    // halves.
    for (int32_t h = 32, start = 0; h >= 2; start += h, h /= 2) {
        double d = (pi / 4) / h;
        EXPECT_EQ(t[start], 1.0) << "sub-table of " << h;
        EXPECT_NEAR(t[start + 1], std::cos(pi / 4), 1e-16) << "sub-table of " << h;
        if (h >= 4) {
            EXPECT_NEAR(t[start + 2], 0.5 / std::cos(2 * d), 1e-15) << "sub-table of " << h;
            EXPECT_NEAR(t[start + 3], 0.5 / std::cos(6 * d), 1e-15) << "sub-table of " << h;
        }
        // From entry 4 on, each group of four holds cosine and sine of j * d, then of three times
        // that angle. For h = 32 and j = 4 the angles are pi / 32 and 3 pi / 32.
        for (int32_t j = 4; j < h; j += 4) {
            EXPECT_NEAR(t[start + j], std::cos(j * d), 1e-16) << h << " " << j;
            EXPECT_NEAR(t[start + j + 1], std::sin(j * d), 1e-16) << h << " " << j;
            EXPECT_NEAR(t[start + j + 2], std::cos(3 * j * d), 1e-16) << h << " " << j;
            EXPECT_NEAR(t[start + j + 3], std::sin(3 * j * d), 1e-16) << h << " " << j;
        }
    }
    const double* c = t + 64;
    double e = (pi / 4) / 32;
    EXPECT_NEAR(c[0], std::cos(pi / 4), 1e-16);
    EXPECT_NEAR(c[32], 0.5 * std::cos(pi / 4), 1e-16);
    // Half cosines run up from the front and half sines down from the back: c[1] and c[63] belong
    // to the same angle, pi / 128. They meet at c[32], where the angle is pi / 4 and both are
    // equal. Entry 0 stands outside this pattern and is not halved.
    for (int32_t j = 1; j < 32; j++) {
        EXPECT_NEAR(c[j], 0.5 * std::cos(j * e), 1e-16) << j;
        EXPECT_NEAR(c[64 - j], 0.5 * std::sin(j * e), 1e-16) << j;
    }
}

}  // namespace
