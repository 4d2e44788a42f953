/*
 * Tests the environment helpers. get and is_set_non_empty read variables and accept only valid
 * UTF-8 as set. parse_unsigned and parse_f64 accept strict number text with no blanks.
 * get_unsigned falls back to a default when the value is missing or out of range for its type, and
 * utf8_lossy repairs invalid bytes. Each row sets or unsets the variable through a scoped guard,
 * so rows do not leak into each other.
 */
#include "core/env.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace orvantis::env {
namespace {

using testing::ScopedEnv;

TEST(EnvTest, GetTakesTextAsSet) {
  struct Row {
    const char* name;
    std::optional<std::string> set;  // nullopt: unset
    std::optional<std::string> want;
  } rows[] = {
      {"unset", std::nullopt, std::nullopt},
      {"empty counts as set", "", ""},
      {"no trimming", "  a b \t", "  a b \t"},
      {"utf-8 kept", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"invalid utf-8 is unset", "ab\xFF", std::nullopt},
      {"surrogate is unset", "\xED\xA0\x80", std::nullopt},
  };
  for (const Row& r : rows) {
    ScopedEnv var("ORV_ENV_TEST_VAR", r.set);
    // Values come back byte for byte, blanks included; bytes that are not valid UTF-8, including
    // an encoded surrogate, read as unset.
    EXPECT_EQ(get("ORV_ENV_TEST_VAR"), r.want) << r.name;
  }
  ScopedEnv unset("ORV_ENV_TEST_VAR", std::nullopt);
  // With the variable unset, a name with an embedded NUL (18 bytes, passed as a string_view) and a
  // name containing = both give nullopt.
  EXPECT_EQ(get(std::string_view("ORV_ENV_TEST_VAR\0X", 18)), std::nullopt);
  EXPECT_EQ(get("A=B"), std::nullopt);
}

TEST(EnvTest, IsSetNonEmpty) {
  struct Row {
    const char* name;
    std::optional<std::string> set;  // nullopt: unset
    bool want;
  } rows[] = {
      {"empty", "", false},
      {"not utf-8", "\xFF", false},
      {"zero is set", "0", true},
      {"unset", std::nullopt, false},
  };
  for (const Row& r : rows) {
    ScopedEnv flag("ORV_ENV_TEST_FLAG", r.set);
    // Only emptiness matters: "0" counts as set, and a non-UTF-8 value counts as unset.
    EXPECT_EQ(is_set_non_empty("ORV_ENV_TEST_FLAG"), r.want) << r.name;
  }
}

TEST(EnvTest, ParseUnsigned) {
  struct Row {
    const char* text;
    uint64_t max;
    std::optional<uint64_t> want;
  } rows[] = {
      {"8080", 65535, 8080},
      {"+8080", 65535, 8080},
      {"007", 65535, 7},
      {"65535", 65535, 65535},
      {"70000", 65535, std::nullopt},
      {"-1", 65535, std::nullopt},
      {"", 65535, std::nullopt},
      {"+", 65535, std::nullopt},
      {"++1", 65535, std::nullopt},
      {"8080 ", 65535, std::nullopt},
      {" 8080", 65535, std::nullopt},
      {"1.0", 65535, std::nullopt},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967295u, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"99999999999999999999999", UINT64_MAX, std::nullopt},
  };
  // Text may start with at most one + and must otherwise be digits only. The limit is inclusive,
  // and "18446744073709551616", one past UINT64_MAX, is rejected rather than wrapped.
  for (const Row& r : rows) EXPECT_EQ(parse_unsigned(r.text, r.max), r.want) << '"' << r.text << '"';
}

TEST(EnvTest, ParseF64) {
  struct Row {
    const char* text;
    std::optional<double> want;
  } rows[] = {
      {"0.35", 0.35},  {"+1.5", 1.5},  {"-2e3", -2000.0}, {"1E-2", 0.01},          {".5", 0.5},
      {"5.", 5.0},     {"0,35", std::nullopt},            {" 1", std::nullopt},    {"1 ", std::nullopt},
      {"", std::nullopt}, {"+-1", std::nullopt},          {"0x10", std::nullopt},  {"nan(1)", std::nullopt},
      {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL},         {"1e-400", 0.0},         {"inf", HUGE_VAL},
  };
  // Out-of-range exponents saturate to infinity or zero instead of failing, while hex and nan with
  // a payload are refused.
  for (const Row& r : rows) EXPECT_EQ(parse_f64(r.text), r.want) << '"' << r.text << '"';
  // NaN is checked separately because it never compares equal, so the table's EXPECT_EQ could not
  // match it.
  auto nan = parse_f64("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(EnvTest, GetUnsignedFallsBack) {
  {
    ScopedEnv num("ORV_ENV_TEST_NUM", "+12");
    EXPECT_EQ(get_unsigned<uint16_t>("ORV_ENV_TEST_NUM", 9), 12);
  }
  {
    ScopedEnv num("ORV_ENV_TEST_NUM", "65536");
    // 65536 is one past the uint16_t maximum, so the default 9 is returned.
    EXPECT_EQ(get_unsigned<uint16_t>("ORV_ENV_TEST_NUM", 9), 9);
  }
  ScopedEnv num("ORV_ENV_TEST_NUM", std::nullopt);
  EXPECT_EQ(get_unsigned<uint32_t>("ORV_ENV_TEST_NUM", 6), 6u);
}

TEST(EnvTest, Utf8Lossy) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  } rows[] = {
      {"valid", "/srv/caf\xC3\xA9", "/srv/caf\xC3\xA9"},
      {"stray byte", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"cut sequence is one replacement", "a\xE2\x82" "b", "a\xEF\xBF\xBD" "b"},
      {"surrogate bytes each replaced", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"four-byte kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Row& r : rows) {
    // Each invalid span becomes EF BF BD, the replacement character. A cut sequence counts as one
    // span, while each byte of a surrogate or overlong form is replaced on its own.
    EXPECT_EQ(utf8_lossy(r.in), r.want) << r.name;
    // is_utf8 must agree with utf8_lossy: text is valid exactly when the repair leaves it
    // unchanged.
    EXPECT_EQ(is_utf8(r.in), r.in == r.want) << r.name;
  }
}

}  // namespace
}  // namespace orvantis::env
