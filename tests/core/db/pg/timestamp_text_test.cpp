// Timestamp texts without a server: what the server's ISO output reads as,
// and which texts are refused. (The round trips through a real server are in
// param_test and rows_test.)
#include "core/db/pg/timestamp_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace orvantis::pg {
namespace {

TEST(TimestampTextTest, ParsesTheServersIsoOutput) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::int64_t> micros;  // since the epoch; nullopt: refused as not ISO
  } const cases[] = {
      {"epoch", "1970-01-01 00:00:00+00", 0},
      {"fraction padded to micros", "1970-01-01 00:00:01.5+00", 1'500'000},
      {"offset with minutes", "1970-01-01 05:30:00+05:30", 0},
      {"offset with seconds", "1969-12-31 23:59:50-00:00:10", 0},
      {"leap day", "2024-02-29 00:00:00+00", 1'709'164'800'000'000},
      {"five-digit year", "12345-01-02 03:04:05+00", 327'403'479'845'000'000},
      {"before the common era", "0001-12-31 00:00:00+00 BC", -62'135'683'200'000'000},
      {"no leap day in 2023", "2023-02-29 00:00:00+00", std::nullopt},
      {"seven fraction digits", "1970-01-01 00:00:00.1234567+00", std::nullopt},
      {"empty fraction", "1970-01-01 00:00:00.+00", std::nullopt},
      {"no offset", "1970-01-01 00:00:00", std::nullopt},
      {"T separator", "1970-01-01T00:00:00+00", std::nullopt},
      {"three-digit year", "970-01-01 00:00:00+00", std::nullopt},
      {"trailing text", "1970-01-01 00:00:00+00 x", std::nullopt},
      {"month 13", "1970-13-01 00:00:00+00", std::nullopt},
      {"other DateStyle", "12/16/2026 10:23:08 UTC", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_timestamp_text(c.text);
    if (c.micros) {
      ASSERT_TRUE(got.ok()) << got.error().full();
      EXPECT_EQ(got->time_since_epoch().count(), *c.micros);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), "invalid timestamp text (ISO DateStyle expected): \"" + c.text + "\"");
    }
  }
}

TEST(TimestampTextTest, InfinitiesAndTheEdgesOfTheRange) {
  EXPECT_EQ(parse_timestamp_text("infinity").value(), Timestamp::max());
  EXPECT_EQ(parse_timestamp_text("-infinity").value(), Timestamp::min());
  EXPECT_EQ(timestamp_text(Timestamp::max()), "infinity");
  EXPECT_EQ(timestamp_text(Timestamp::min()), "-infinity");
  auto beyond = parse_timestamp_text("294276-12-31 23:59:59+00");
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().message(), "timestamp out of range: \"294276-12-31 23:59:59+00\"");
  // The largest instant short of "infinity" still has a date.
  EXPECT_EQ(timestamp_text(Timestamp::max() - std::chrono::microseconds(1)),
            "294247-01-10T04:00:54.775806+00:00");
}

}  // namespace
}  // namespace orvantis::pg
