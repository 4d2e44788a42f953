/*
 * Checks that format_rfc3339_micros writes UTC with six fraction digits. One microsecond before
 * the epoch rolls back into the previous day, and a leap day prints as a normal date.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

namespace orvantis {
namespace {

TEST(ClockTest, FormatRfc3339Micros) {
  using namespace std::chrono;
  struct Row {
    Timestamp t;
    const char* want;
  } rows[] = {
      {Timestamp{}, "1970-01-01T00:00:00.000000Z"},
      {Timestamp{microseconds{-1}}, "1969-12-31T23:59:59.999999Z"},
      {sys_days{2026y / 12 / 16} + 10h + 23min + 8s + 123456us, "2026-12-16T10:23:08.123456Z"},
      {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 5us, "2024-02-29T23:59:59.000005Z"},
  };
  for (const Row& r : rows) EXPECT_EQ(format_rfc3339_micros(r.t), r.want);
}

}  // namespace
}  // namespace orvantis
