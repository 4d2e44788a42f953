/*
 * Checks the text forms that core/number_text gives numbers: plain display text, shortest
 * round-trip text, SQL literals, JSON, message text, integers and whole float arrays. Most tests
 * are tables of a value and its expected text, checked row by row. The float array test is
 * different: reference functions rebuild the JSON and shortest layouts from std::to_chars output.
 * It then compares them against edge values and a million random float bit patterns, both one
 * value at a time and as a whole appended array.
 */
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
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
  // The streamed expected text names the failing row.
  for (const Case& c : cases) EXPECT_EQ(display_number(c.value), c.text) << c.text;
  // The plain form never switches to an exponent. For example, denorm_min's shortest digits are a
  // single 5 at 10^-324, which spells out as "0.", 323 zeros and "5", so 326 characters.
  EXPECT_EQ(display_number(std::numeric_limits<double>::denorm_min()).size(), 326u);
  // The largest double prints as 17 significant digits followed by zeros, 309 integer digits with
  // no point.
  EXPECT_EQ(display_number(std::numeric_limits<double>::max()).size(), 309u);
}

// A float is formatted from its own shortest digits. Widening 0.6f to double first exposes the
// binary error, as the last line shows.
TEST(DisplayNumber, FloatUsesItsOwnShortestDigits) {
  EXPECT_EQ(display_number(0.6f), "0.6");
  EXPECT_EQ(display_number(0.25f), "0.25");
  EXPECT_EQ(display_number(50.0f), "50");
  EXPECT_EQ(display_number(static_cast<double>(0.6f)), "0.6000000238418579");
}

// One row per value and form; the name says which case broke.
struct FormCase {
  // Names the row in the failure message.
  const char* name;
  // Holds the text the function under test already produced.
  std::string got;
  const char* want;
};

// Runs every row instead of stopping at the first failure.
void check(const std::vector<FormCase>& cases) {
  for (const FormCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Unlike display_number, this form uses an exponent with at least two exponent digits, as in
// "1e-07" and "1e+21".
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

// Non-finite values get SQL float spellings, and a float keeps its own shortest digits here too.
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

// Whole values gain ".0". Integer parts of up to 13 digits stay plain, as do fractions down to
// 1e-6. Everything else uses an exponent with no "+" and no zero padding.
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

// The JSON form by its layout rules, from the shortest digits that
// std::to_chars gives in scientific form: a whole number of up to 13 digits
// with ".0", a fraction plainly from 1e-6 up, an exponent otherwise.
std::string reference_json_number(float f) {
  // Zero is returned with its sign kept, so -0.0f gives "-0.0".
  if (f == 0.0f) return std::signbit(f) ? "-0.0" : "0.0";
  char buf[32];
  // With no precision given, scientific to_chars writes the shortest digits that read back to f,
  // e.g. 1.5e-7f gives "1.5e-07".
  std::string sci(buf, std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific).ptr);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const std::size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  // Removing the point turns "1.5" into the digit string "15". A single digit has no point to
  // remove.
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  // For "1.5e-07" the exponent is -7, so point is -6: 0.15 * 10^-6 = 1.5e-7.
  const int point = std::stoi(sci.substr(e + 1)) + 1;  // value = 0.<digits> * 10^point
  const int length = static_cast<int>(digits.size());
  // A whole value: for 100.0f the digits are "1" and point is 3, giving "1" + "00" + ".0". With
  // 1e13f, point is 14, which exceeds 13 and falls through to the exponent form.
  if (point >= length && point <= 13) return sign + digits + std::string(point - length, '0') + ".0";
  // Here the point falls inside the digits: 29.97 has digits "2997" and point 2, giving "29.97".
  if (point > 0 && point <= 13) return sign + digits.substr(0, point) + "." + digits.substr(point);
  // Small fractions: 1e-6f has point -5, giving "0." + "00000" + "1". At 1.5e-7f, point is -6,
  // which fails this test, so the value gets an exponent.
  if (point > -6 && point <= 0) return sign + "0." + std::string(-point, '0') + digits;
  // std::to_string writes the exponent with no "+" and no padding, e.g. "1.5e-7" or "1e13".
  return sign + digits.substr(0, 1) + (length > 1 ? "." + digits.substr(1) : "") + "e" + std::to_string(point - 1);
}

// The default to_chars form, which is the layout the kShortest array form is compared against.
std::string reference_shortest(float f) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, f).ptr);
}

// The edge values of the float texts, then random bit patterns of every kind
// (deterministic seed).
std::vector<float> float_text_values() {
  using limits = std::numeric_limits<float>;
  // The values sit on the boundaries of the JSON layout: 13 versus 14 integer digits, and 1e-6
  // versus smaller. They also include float limits, subnormals, 2^24 and its unrepresentable
  // neighbour, and the non-finite values.
  std::vector<float> v = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 0.5f, 100.0f, 1e12f, 9999999e6f, 1e13f, 1.2345679e13f,
                          123456789e5f, 1e-6f, 1.5e-6f, 9.99e-7f, 1e-5f, 0.000123f, 1e-4f, 1.17549435e-38f,
                          limits::min(), limits::denorm_min(), -limits::denorm_min(), 1e-40f, limits::max(),
                          -limits::max(), limits::lowest(), std::nextafter(limits::max(), 0.0f), 16777216.0f,
                          16777217.0f, 0.3f, 2.5e-8f, limits::infinity(), -limits::infinity(), limits::quiet_NaN()};
  // A fixed seed makes any failing bit pattern reproducible.
  std::mt19937 gen(20240517);
  // Raw 32-bit patterns cover every class of float, including NaNs, infinities and subnormals.
  for (int i = 0; i < 1'000'000; ++i) v.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(gen())));
  return v;
}

TEST(NumberText, FloatArrayFormsMatchTheirLayoutRules) {
  const std::vector<float> values = float_text_values();
  std::string json_want = "[", shortest_want = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float f = values[i];
    if (i > 0) {
      json_want += ',';
      shortest_want += ',';
    }
    // Both array forms write null for NaN and infinities. Those values get no scalar check.
    if (!std::isfinite(f)) {
      json_want += "null";
      shortest_want += "null";
      continue;
    }
    const std::string json = reference_json_number(f);
    // One failure names its value; the rest would only repeat it.
    ASSERT_EQ(json_number(f), json) << std::bit_cast<std::uint32_t>(f);
    json_want += json;
    shortest_want += reference_shortest(f);
  }
  json_want += ']';
  shortest_want += ']';
  // The JSON buffer starts with text, to show that append_float_array appends after existing
  // content. The shortest buffer starts empty.
  std::string json = "before:", shortest;
  append_float_array(json, values, FloatArrayForm::kJson);
  append_float_array(shortest, values, FloatArrayForm::kShortest);
  // EXPECT_TRUE keeps a failure from printing strings that hold a million numbers.
  EXPECT_TRUE(json == "before:" + json_want);
  EXPECT_TRUE(shortest == shortest_want);

  std::string empty;
  // An empty input still appends the brackets.
  append_float_array(empty, {}, FloatArrayForm::kJson);
  EXPECT_EQ(empty, "[]");
}

TEST(NumberText, MessageForm) {
  // Like the JSON form, but for doubles: 2^64 stays plain with all 20 digits, and exponents carry
  // no "+".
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

// Covers both int64 extremes, including the minimum, which has no positive counterpart.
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
