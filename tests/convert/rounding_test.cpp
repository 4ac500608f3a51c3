#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "convert/rounding.h"
#include "converter_fixture.h"

namespace {

constexpr int64_t max64 = std::numeric_limits<int64_t>::max();
constexpr int64_t min64 = std::numeric_limits<int64_t>::min();
constexpr double inf = std::numeric_limits<double>::infinity();

struct RoundingCase {
    double x;
    int32_t expected_32;
    int64_t expected_64;
};

const RoundingCase rounding_cases[] = {
    // Ties go to the even neighbour, on both sides of zero.
    {2.5, 2, 2},
    {3.5, 4, 4},
    {-2.5, -2, -2},
    {-0.5, 0, 0},
    {0.5, 0, 0},
    {1.5, 2, 2},
    {-1.5, -2, -2},
    // Next to a tie, the nearer integer wins.
    {0x1.8000000000001p1, 3, 3},    // 3.0000000000000004
    {0x1.3ffffffffffffp1, 2, 2},    // 2.4999999999999996
    {0x1.fffffffffffffp-2, 1, 1},   // 0.49999999999999994: + 0.5 rounds to 1.0 in binary64
    {-0x1.fffffffffffffp-2, -1, -1},
    {-0.0, 0, 0},
    {0.0, 0, 0},
    {-7.0, -7, -7},
    // At the edges of int32: a tie to an even value beyond the range saturates.
    {2147483646.5, 2147483646, 2147483646},
    {2147483647.4, max32, 2147483647},
    {2147483647.5, max32, 2147483648},
    {-2147483648.5, min32, -2147483648},
    {-2147483649.5, min32, -2147483650},
    // Around 2^52 doubles are integers or halves; integers must come back unchanged.
    {0x1p52 - 0.5, max32, 4503599627370496},
    {0x1p52 - 1.5, max32, 4503599627370494},
    {0x1p52 + 1, max32, 4503599627370497},
    {0x1p53 + 2, max32, 9007199254740994},
    {-(0x1p52 + 1), min32, -4503599627370497},
    // At the edges of int64.
    {0x1.fffffffffffffp62, max32, 9223372036854774784},
    {0x1p63, max32, max64},
    {-0x1p63, min32, min64},
    {-0x1.0000000000001p63, min32, min64},
    // Far beyond either range: the bound of the value's own sign.
    {1e30, max32, max64},
    {-1e30, min32, min64},
    {inf, max32, max64},
    {-inf, min32, min64},
};

TEST(Rounding, NearestWithTiesToEvenAndSaturation) {
    for (const RoundingCase& c : rounding_cases) {
        SCOPED_TRACE(testing::Message() << "x = " << std::hexfloat << c.x);
        EXPECT_EQ(round_half_even_32(c.x), c.expected_32);
        EXPECT_EQ(round_half_even_64(c.x), c.expected_64);
    }
}

TEST(Rounding, NanGivesZero) {
    const double nans[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::signaling_NaN()};
    for (double nan : nans) {
        EXPECT_EQ(round_half_even_32(nan), 0);
        EXPECT_EQ(round_half_even_64(nan), 0);
    }
}

}  // namespace
