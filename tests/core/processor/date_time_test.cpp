#include "core/processor/date_time.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace orvantis::processor {
namespace {

struct Case {
  const char* name;
  const char* text;
  const char* utc;    // expected instant, formatted; empty when an error is expected
  const char* error;  // expected message when utc is empty
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"zulu", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00.000000Z", ""},
    {"lower_z_and_t", "2024-05-01t10:00:00z", "2024-05-01T10:00:00.000000Z", ""},
    {"blank_separator_positive_offset", "2024-05-01 10:00:00+08:00", "2024-05-01T02:00:00.000000Z", ""},
    {"negative_offset_crosses_day", "2024-12-31T22:30:00-02:15", "2025-01-01T00:45:00.000000Z", ""},
    {"space_before_offset", "2024-05-01T10:00:00 \t+08:00", "2024-05-01T02:00:00.000000Z", ""},
    {"utc_word_any_case", "2024-05-01T10:00:00 uTc", "2024-05-01T10:00:00.000000Z", ""},
    {"fraction_truncated_to_micros", "2024-05-01T10:00:00.1234567Z", "2024-05-01T10:00:00.123456Z", ""},
    {"short_fraction", "2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00.500000Z", ""},
    {"leap_day", "2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000000Z", ""},
    {"leap_second", "2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999Z", ""},
    {"no_offset", "2024-05-01T10:00:00", "", "premature end of input"},
    {"date_only", "2024-05-01", "", "premature end of input"},
    {"bad_separator", "2024-05-01X10:00:00Z", "", "input contains invalid characters"},
    {"offset_without_colon", "2024-05-01T10:00:00+0800", "", "input contains invalid characters"},
    {"empty_fraction", "2024-05-01T10:00:00.Z", "", "input contains invalid characters"},
    {"no_leap_day", "2023-02-29T00:00:00Z", "", "input is out of range"},
    {"hour_24", "2024-05-01T24:00:00Z", "", "input is out of range"},
    {"offset_hours_24", "2024-05-01T10:00:00+24:00", "", "input is out of range"},
    {"trailing", "2024-05-01T10:00:00Z ", "", "trailing input"},
    {"empty", "", "", "premature end of input"},
};

class DateTimeTest : public ::testing::TestWithParam<Case> {};

TEST_P(DateTimeTest, Parses) {
  const Case& c = GetParam();
  auto r = parse_date_time(c.text);
  if (*c.utc != '\0') {
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(format_rfc3339_micros(*r), c.utc);
  } else {
    ASSERT_FALSE(r.ok()) << format_rfc3339_micros(*r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DateTimeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvantis::processor
