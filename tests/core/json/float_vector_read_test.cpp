// Lists of 32-bit floats as the record reader reads them from a text: each
// number as the nearest double, then narrowed to float.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json/record_reader.h"

namespace orvantis::json {
namespace {

float reference(const std::string& text) {
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return static_cast<float>(d);
}

// Texts just past the midpoint of two neighbouring floats, by less than half
// a double's step: the double rounds to the midpoint and the float from there
// to even, not up as the text alone would round.
std::vector<std::string> double_rounding_texts(std::mt19937& gen) {
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(gen() % 0x7F000000u));
    const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity()))) / 2;
    // The midpoint's exact digits, then more that nudge it up.
    std::string exact = fmt::format("{:.70e}", mid);
    const std::size_t e = exact.find('e');
    out.push_back(exact.substr(0, e) + "000000001" + exact.substr(e));
  }
  return out;
}

TEST(FloatVectorRead, EachNumberIsTheNearestDoubleNarrowed) {
  using flimits = std::numeric_limits<float>;
  using dlimits = std::numeric_limits<double>;
  std::vector<std::string> texts = {
      "0", "-0", "0.0", "-0.0", "0e0", "-0e-5", "1", "-1", "0.1", "1e-45", "-1.4e-45", "7e-46", "1e-50",
      "1.1754942e-38", "1.17549435e-38", "3.4028235e38", "-3.4028235e38", "3.4028235677973366e38",
      "3.4028236e38", "1e39", "-1e300", "1.7976931348623157e308", "4.9e-324", "2.2250738585072014e-308",
      "16777217", "9007199254740993", "18446744073709551615", "18446744073709551616", "-9223372036854775809",
      "123456789012345678901234567890", "0.30000000000000004", "1E5", "2.5e+3",
  };
  for (float f : {flimits::min(), flimits::denorm_min(), flimits::max(), flimits::lowest()}) {
    texts.push_back(fmt::format("{}", f));
  }
  for (double d : {dlimits::min(), dlimits::denorm_min(), dlimits::max()}) texts.push_back(fmt::format("{}", d));
  std::mt19937 gen(42);
  for (const std::string& t : double_rounding_texts(gen)) texts.push_back(t);
  // Random floats in their own shortest form and as doubles, random doubles.
  for (int i = 0; i < 100'000; ++i) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(gen()));
    const double d = std::bit_cast<double>((static_cast<std::uint64_t>(gen()) << 32) | gen());
    for (const std::string& t : {fmt::format("{}", f), fmt::format("{}", static_cast<double>(f)),
                                 fmt::format("{:.9e}", f), fmt::format("{}", d)}) {
      if (t.find_first_of("ni") == std::string::npos) texts.push_back(t);
    }
  }

  std::string text = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) text += (i > 0 ? "," : "") + texts[i];
  text += "]";
  Result<std::vector<float>> read = read_text<std::vector<float>>(text);
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_EQ(read->size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // One failure names its text; the rest would only repeat it.
    ASSERT_EQ(std::bit_cast<std::uint32_t>((*read)[i]), std::bit_cast<std::uint32_t>(reference(texts[i])))
        << texts[i];
  }
}

TEST(FloatVectorRead, RefusesWhatIsNotAListOfNumbers) {
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"null element", "[1, null]", "invalid type: null, expected f32 at line 1 column 8"},
      {"string element", R"([1,"2"])", R"(invalid type: string "2", expected f32 at line 1 column 6)"},
      {"object element", "[1,{}]", "invalid type: map, expected f32 at line 1 column 4"},
      {"list element", "[[1]]", "invalid type: sequence, expected f32 at line 1 column 2"},
      {"boolean element", "[true]", "invalid type: boolean `true`, expected f32 at line 1 column 5"},
      {"not a list", R"({"a":1})", "invalid type: map, expected a sequence at line 1 column 1"},
      {"overflow", "[1,1e400]",
       "number overflow parsing '1e400' at line 1 column 8"},
      {"trailing comma", "[1,]",
       "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line 1 column 4"},
      {"unclosed", "[1,2",
       "syntax error while parsing array - unexpected end of input; expected ']' at line 1 column 4"},
      {"trailing characters", "[1] 2", "trailing characters at line 1 column 5"},
  };
  for (const auto& c : cases) {
    Result<std::vector<float>> read = read_text<std::vector<float>>(c.text);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error().message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace orvantis::json
