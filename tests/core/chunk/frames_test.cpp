/*
 * Checks truncate_to_frame and round_to_frame against one table of doubles. Truncation goes toward
 * zero, rounding takes halves away from zero, NaN gives 0, and values beyond the int64 range,
 * infinities included, are held at the nearest limit.
 */
#include "core/chunk/frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace orvantis::chunk {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Frames, CutOrRoundedAndHeldInTheRange) {
  struct Case {
    const char* name;
    double value;
    std::int64_t truncated;
    std::int64_t rounded;
  };
  // 0.49999999999999994 is the largest double below 0.5, so rounding done as floor(x + 0.5) would
  // reach 1.0 and miss the expected 0. 2^63 is a double one past kMax and must be held at kMax.
  // 9223372036854774784 is the largest double below 2^63 and converts exactly.
  const std::vector<Case> cases = {
      {"positive half", 2.5, 2, 3},
      {"negative half", -2.5, -2, -3},
      {"just below half", 0.49999999999999994, 0, 0},
      {"negative fraction", -0.7, 0, -1},
      {"not a number", kNaN, 0, 0},
      {"positive infinity", kInf, kMax, kMax},
      {"negative infinity", -kInf, kMin, kMin},
      {"above the range", 1e300, kMax, kMax},
      {"below the range", -1e300, kMin, kMin},
      {"two to the 63", 9223372036854775808.0, kMax, kMax},
      {"minus two to the 63", -9223372036854775808.0, kMin, kMin},
      {"largest float in range", 9223372036854774784.0, 9223372036854774784, 9223372036854774784},
  };
  for (const Case& c : cases) {
    // EXPECT lets every row run and tags each failure with its case name.
    EXPECT_EQ(truncate_to_frame(c.value), c.truncated) << c.name;
    EXPECT_EQ(round_to_frame(c.value), c.rounded) << c.name;
  }
}

}  // namespace
}  // namespace orvantis::chunk
