// The downmix matrices: the standard stereo mixes of 5.1 and 7.1, the even spread of every
// other layout, and that no output can clip.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "downmix.h"

namespace {

const double a = std::sqrt(0.5);

struct MatrixCase {
    const char* name;
    std::vector<std::string> channel_names;  // empty: the default order
    int32_t inputs;
    int32_t outputs;
    std::vector<double> gains;  // expected, outputs x inputs
};

class Matrices : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(Matrices, HaveTheExpectedGainsAndNoOutputCanClip) {
    const MatrixCase& c = GetParam();
    const DownmixMatrix m = downmix_matrix(c.channel_names, c.inputs, c.outputs);
    ASSERT_EQ(m.gains.size(), c.gains.size());
    for (size_t k = 0; k < c.gains.size(); ++k) {
        EXPECT_NEAR(m.gains[k], c.gains[k], 1e-12) << "output " << k / c.inputs << " input " << k % c.inputs;
    }
    // Full-scale inputs of the worst signs give each output the sum of its gains' sizes:
    // at most 1, and exactly 1 for the loudest output, so that nothing is made quieter
    // than it needs to be.
    double loudest = 0.0;
    for (int32_t o = 0; o < c.outputs; ++o) {
        double sum = 0.0;
        for (int32_t i = 0; i < c.inputs; ++i) sum += std::fabs(m.gains[static_cast<size_t>(o * c.inputs + i)]);
        EXPECT_LE(sum, 1.0 + 1e-12) << "output " << o;
        loudest = std::max(loudest, sum);
    }
    EXPECT_NEAR(loudest, 1.0, 1e-12);
}

const double n51 = 1.0 / (1.0 + 2.0 * a);
const double n71 = 1.0 / (1.0 + 3.0 * a);

INSTANTIATE_TEST_SUITE_P(
    Layouts, Matrices,
    ::testing::Values(
        // L R C LFE Ls Rs: centre and surrounds at -3 dB, LFE dropped.
        MatrixCase{"five_one", {}, 6, 2,
                   {n51, 0, a * n51, 0, a * n51, 0,
                    0, n51, a * n51, 0, 0, a * n51}},
        // L R C LFE Lb Rb Ls Rs.
        MatrixCase{"seven_one", {}, 8, 2,
                   {n71, 0, a * n71, 0, a * n71, 0, a * n71, 0,
                    0, n71, a * n71, 0, 0, a * n71, 0, a * n71}},
        // A file's own order: centre first, back surrounds.
        MatrixCase{"five_one_as_the_file_names_it", {"C", "L", "R", "Lb", "Rb", "LFE"}, 6, 2,
                   {a * n51, n51, 0, a * n51, 0, 0,
                    a * n51, 0, n51, 0, a * n51, 0}},
        // L C R has no surround: centre at -3 dB, normalised by 1 + a.
        MatrixCase{"left_centre_right", {"L", "C", "R"}, 3, 2,
                   {1 / (1 + a), a / (1 + a), 0, 0, a / (1 + a), 1 / (1 + a)}},
        // No names: an even spread, each input by the share of the output it covers.
        MatrixCase{"three_to_two", {}, 3, 2, {2.0 / 3, 1.0 / 3, 0, 0, 1.0 / 3, 2.0 / 3}},
        MatrixCase{"four_to_two", {}, 4, 2, {0.5, 0.5, 0, 0, 0, 0, 0.5, 0.5}},
        MatrixCase{"five_one_to_mono", {}, 6, 1, {1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6}},
        MatrixCase{"five_to_three", {}, 5, 3,
                   {0.6, 0.4, 0, 0, 0, 0, 0.2, 0.6, 0.2, 0, 0, 0, 0, 0.4, 0.6}},
        // A position the stereo mix does not know makes it an even spread.
        MatrixCase{"unknown_position", {"L", "R", "7"}, 3, 2, {2.0 / 3, 1.0 / 3, 0, 0, 1.0 / 3, 2.0 / 3}}),
    [](const ::testing::TestParamInfo<MatrixCase>& info) { return std::string(info.param.name); });

TEST(Downmix, SaysTheMixItUses) {
    EXPECT_EQ(describe_downmix(downmix_matrix({}, 6, 2)),
              "downmix 6 -> 2 channels: L = 0.414 L + 0.293 C + 0.293 Ls, "
              "R = 0.414 R + 0.293 C + 0.293 Rs; LFE dropped");
    EXPECT_EQ(describe_downmix(downmix_matrix({}, 3, 2)),
              "downmix 3 -> 2 channels: out 1 = 0.667 in 1 + 0.333 in 2, out 2 = 0.333 in 2 + 0.667 in 3");
}

}  // namespace
