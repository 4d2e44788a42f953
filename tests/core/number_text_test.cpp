#include "core/number_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvantis {
namespace {

TEST(DisplayNumber, DoubleForms) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {10.0, "10"},
      {50.0, "50"},
      {0.25, "0.25"},
      {29.97, "29.97"},
      {-1.5, "-1.5"},
      {-0.0, "-0"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_number(c.value), c.text) << c.text;
  EXPECT_EQ(display_number(std::numeric_limits<double>::denorm_min()).size(), 326u);
  EXPECT_EQ(display_number(std::numeric_limits<double>::max()).size(), 309u);
}

TEST(DisplayNumber, FloatUsesItsOwnShortestDigits) {
  EXPECT_EQ(display_number(0.6f), "0.6");
  EXPECT_EQ(display_number(0.25f), "0.25");
  EXPECT_EQ(display_number(50.0f), "50");
  EXPECT_EQ(display_number(static_cast<double>(0.6f)), "0.6000000238418579");
}

}  // namespace
}  // namespace orvantis
