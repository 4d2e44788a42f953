/*
 * Converts between Timestamp (microseconds since the Unix epoch) and two text forms on the
 * proleptic Gregorian calendar. timestamp_text writes UTC in RFC 3339 form; parse_timestamp_text
 * reads the server's ISO output with its zone offset. Both go through days_from_civil and
 * civil_from_days, which map a civil date to days since 1970-01-01 and back using 400-year eras of
 * 146097 days. BC years are mapped to astronomical years (1 BC is year 0) in both directions.
 * Timestamp::max() and min() stand for infinity and -infinity.
 */
#include "core/db/pg/timestamp_text.h"

#include <chrono>
#include <cstdio>

namespace orvantis::pg {
namespace {

constexpr long long kMicrosPerDay = 86'400'000'000LL;

bool is_leap(long long y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12, since it indexes kDays directly.
int days_in_month(long long y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a civil date (year 0 is 1 BC).
long long days_from_civil(long long y, int m, int d) {
  // Years are counted from March, so February 29 is the last day of a year, and eras use floor
  // division for negative years. Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306,
  // doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  long long year;  // year 0 is 1 BC
  long long month;
  long long day;
};

// The civil date of a count of days since 1970-01-01.
CivilDate civil_from_days(long long days) {
  // This is the inverse of days_from_civil. Adding 719468 counts from 0000-03-01, and (month <= 2)
  // moves January and February into the following calendar year.
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2), month, day};
}

// Reads exactly `n` digits at `pos` into `out`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  // pos and out change only on success, so a failed read leaves the position where it was.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string timestamp_text(Timestamp t) {
  if (t == Timestamp::max()) return "infinity";
  if (t == Timestamp::min()) return "-infinity";
  const long long us = t.time_since_epoch().count();
  // Division truncates toward zero, so a negative remainder is shifted into the previous day.
  // Example: us = -1 gives days -1 and rem 86399999999, printed as 1969-12-31T23:59:59.999999.
  long long days = us / kMicrosPerDay;
  long long rem = us % kMicrosPerDay;
  if (rem < 0) {
    rem += kMicrosPerDay;
    --days;
  }
  CivilDate date = civil_from_days(days);
  // Astronomical year 0 prints as 0001 BC, and year -43 prints as 0044 BC.
  const bool bc = date.year <= 0;
  if (bc) date.year = 1 - date.year;
  const long long secs = rem / 1'000'000;
  char buf[80];
  const int n = std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%06lld+00:00%s", date.year,
                              date.month, date.day, secs / 3600, secs / 60 % 60, secs % 60, rem % 1'000'000,
                              bc ? " BC" : "");
  return std::string(buf, static_cast<std::size_t>(n));
}

Result<Timestamp> parse_timestamp_text(std::string_view text) {
  if (text == "infinity") return Timestamp::max();
  if (text == "-infinity") return Timestamp::min();
  auto bad = [&] { return Error("invalid timestamp text (ISO DateStyle expected): \"" + std::string(text) + "\""); };
  std::string_view s = text;
  bool bc = false;
  // The " BC" suffix is removed first, so the rest parses like an AD value.
  if (s.size() > 3 && s.substr(s.size() - 3) == " BC") {
    bc = true;
    s.remove_suffix(3);
  }
  std::size_t pos = 0;
  long long year = 0;
  std::size_t year_digits = 0;
  // At most seven year digits are read; fewer than four are rejected just below.
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && year_digits < 7) {
    year = year * 10 + (s[pos] - '0');
    ++pos;
    ++year_digits;
  }
  int month, day, hour, minute, second;
  if (year_digits < 4 || !expect(s, pos, '-') || !digits(s, pos, 2, month) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, day) || !expect(s, pos, ' ') || !digits(s, pos, 2, hour) || !expect(s, pos, ':') ||
      !digits(s, pos, 2, minute) || !expect(s, pos, ':') || !digits(s, pos, 2, second))
    return bad();
  long long micros = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int n = 0;
    // Up to six fraction digits are read, then scaled to microseconds. For example, ".5" becomes
    // 500000; a seventh digit is rejected.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n == 6) return bad();
      micros = micros * 10 + (s[pos] - '0');
      ++pos;
      ++n;
    }
    if (n == 0) return bad();
    for (; n < 6; ++n) micros *= 10;
  }
  // A zone offset is mandatory. Its hours are required; minutes and seconds are each optional but
  // must be two digits after ':'.
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return bad();
  const int sign = s[pos] == '-' ? -1 : 1;
  ++pos;
  int oh = 0, om = 0, os = 0;
  if (!digits(s, pos, 2, oh)) return bad();
  if (pos < s.size() && (!expect(s, pos, ':') || !digits(s, pos, 2, om))) return bad();
  if (pos < s.size() && (!expect(s, pos, ':') || !digits(s, pos, 2, os))) return bad();
  if (pos != s.size()) return bad();
  // Ranges are checked before days_in_month, which indexes by month. A second of 60 is accepted
  // and carries into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return bad();
  // 0044 BC becomes -43, so the leap rule and the day count both use astronomical years.
  if (bc) year = 1 - year;
  if (day > days_in_month(year, month)) return bad();
  // Whole seconds since the epoch fit easily; the microsecond count must be
  // checked against the range of Timestamp.
  const long long days_since = days_from_civil(year, month, day);
  // The offset is subtracted to reach UTC. For example, 10:00+05:30 gives 04:30 UTC.
  const long long offset = sign * (oh * 3600LL + om * 60LL + os);
  const long long secs = days_since * 86400LL + hour * 3600LL + minute * 60LL + second - offset;
  long long total;
  // The multiply or add can exceed 64 bits for far years, and overflow is reported as out of
  // range.
  if (__builtin_mul_overflow(secs, 1'000'000LL, &total) || __builtin_add_overflow(total, micros, &total))
    return Error("timestamp out of range: \"" + std::string(text) + "\"");
  return Timestamp(std::chrono::microseconds(total));
}

}  // namespace orvantis::pg
