#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace orvantis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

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

// One row per value and form; the name says which case broke.
struct FormCase {
  const char* name;
  std::string got;
  const char* want;
};

void check(const std::vector<FormCase>& cases) {
  for (const FormCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(NumberText, ShortestForm) {
  check({
      {"half", shortest_number(0.5f), "0.5"},
      {"whole float", shortest_number(-1.0f), "-1"},
      {"float digits", shortest_number(0.1f), "0.1"},
      {"small float", shortest_number(1e-7f), "1e-07"},
      {"large float", shortest_number(3e38f), "3e+38"},
      {"whole double", shortest_number(100.0), "100"},
      {"double digits", shortest_number(0.1 + 0.2), "0.30000000000000004"},
      {"large double", shortest_number(1e21), "1e+21"},
      {"minus zero", shortest_number(-0.0), "-0"},
  });
}

TEST(NumberText, SqlForm) {
  check({
      {"NaN", sql_number(kNaN), "NaN"},
      {"infinity", sql_number(kInf), "Infinity"},
      {"minus infinity", sql_number(-kInf), "-Infinity"},
      {"float NaN", sql_number(std::numeric_limits<float>::quiet_NaN()), "NaN"},
      {"float minus infinity", sql_number(-std::numeric_limits<float>::infinity()), "-Infinity"},
      {"double", sql_number(29.97), "29.97"},
      {"float keeps its own digits", sql_number(0.6f), "0.6"},
      {"exponent", sql_number(1e300), "1e+300"},
      {"whole", sql_number(50.0), "50"},
  });
}

TEST(NumberText, JsonForm) {
  check({
      {"half", json_number(0.5f), "0.5"},
      {"whole", json_number(-1.0f), "-1.0"},
      {"zero", json_number(0.0f), "0.0"},
      {"minus zero", json_number(-0.0f), "-0.0"},
      {"hundred", json_number(100.0f), "100.0"},
      {"float digits", json_number(0.1f), "0.1"},
      {"rounded to float", json_number(123456789.0f), "123456790.0"},
      {"last plain", json_number(1e12f), "1000000000000.0"},
      {"first exponent", json_number(1e13f), "1e13"},
      {"large", json_number(1.5e20f), "1.5e20"},
      {"small plain", json_number(0.00001f), "0.00001"},
      {"smallest plain", json_number(0.000001f), "0.000001"},
      {"small exponent", json_number(1.5e-7f), "1.5e-7"},
      {"float max", json_number(3.4028235e38f), "3.4028235e38"},
      {"subnormal", json_number(-1e-45f), "-1e-45"},
  });
}

TEST(NumberText, MessageForm) {
  check({
      {"fraction", message_number(1.5), "1.5"},
      {"whole", message_number(100.0), "100.0"},
      {"minus zero", message_number(-0.0), "-0.0"},
      {"large exponent", message_number(1e300), "1e300"},
      {"small exponent", message_number(1.2e-7), "1.2e-7"},
      {"wide integer", message_number(18446744073709551616.0), "18446744073709551616.0"},
      {"digits", message_number(0.1 + 0.2), "0.30000000000000004"},
  });
}

TEST(NumberText, IntegerForm) {
  check({
      {"zero", integer_text(0), "0"},
      {"negative", integer_text(-42), "-42"},
      {"min", integer_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"max", integer_text(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
  });
}

}  // namespace
}  // namespace orvantis
