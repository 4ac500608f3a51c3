// The converters' output against the stored reference (reference_output.h): the same
// number of samples, and every stored sample within 1e-12 of full scale.
#include <gtest/gtest.h>

#include <cmath>

#include "reference_output.h"

namespace {

// The parameter is an index that picks both the case and its stored output.
class ReferenceOutput : public testing::TestWithParam<int32_t> {};

TEST_P(ReferenceOutput, MatchesTheStoredOutputSampleForSample) {
    const ReferenceCase& c = reference_cases[GetParam()];
    const StoredReference& stored = stored_references[GetParam()];
    const std::vector<double> out = run_reference_case(c);
    // Lengths and strides must agree first; otherwise the loop would pair samples from different
    // positions.
    ASSERT_EQ(static_cast<int64_t>(out.size()), stored.output_samples);
    ASSERT_EQ(reference_stride(stored.output_samples), stored.stride);
    int32_t compared = 0;
    double worst = 0;
    for (int64_t s = 0; s < static_cast<int64_t>(out.size()); s += stored.stride, compared++) {
        // Checked before the read below, so that the stored array is not overrun.
        ASSERT_LT(compared, stored.stored_count);
        double difference = std::abs(out[s] - stored.stored[compared]);
        if (difference > worst) worst = difference;
        ASSERT_LE(difference, 1e-12) << c.name << ", output sample " << s;
    }
    EXPECT_EQ(compared, stored.stored_count);
    // Goes into the test report, so drift can be followed while it is still inside the tolerance.
    RecordProperty("largest_difference", testing::PrintToString(worst));
}

// The count is a constant expression, so it is already set when the tests register. Case names
// become test names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReferenceOutput, testing::Range(0, reference_case_count),
                         [](const testing::TestParamInfo<int32_t>& info) {
                             return std::string(reference_cases[info.param].name);
                         });

}  // namespace
