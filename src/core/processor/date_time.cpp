/*
 * Parses an RFC 3339-style date-time into a UTC instant in microseconds. A small Scanner keeps one
 * position in the text, and parse_date_time takes fixed-width digit fields and separators from it
 * in order, returning at the first error. The calendar and clock ranges are checked only once the
 * whole text has been read, so a bad layout is reported as invalid characters or premature end
 * before any out-of-range date or time.
 */
#include "core/processor/date_time.h"

#include <chrono>
#include <cstdint>

namespace orvantis::processor {
namespace {

constexpr const char* kTooShort = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kTrailing = "trailing input";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The same six characters that std::isspace accepts in the C locale, matched here so that no
// locale has a say.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Exactly `width` digits.
  Result<int> digits(int width) {
    int value = 0;
    for (int i = 0; i < width; ++i) {
      if (pos_ >= s_.size()) return Error(kTooShort);
      char c = s_[pos_];
      if (!is_digit(c)) return Error(kInvalid);
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }

  Status literal(char want) {
    if (pos_ >= s_.size()) return Error(kTooShort);
    if (s_[pos_] != want) return Error(kInvalid);
    ++pos_;
    return {};
  }

  bool at_end() const { return pos_ >= s_.size(); }
  // No bounds check: every caller tests at_end first.
  char peek() const { return s_[pos_]; }
  void skip() { ++pos_; }
  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }
  bool starts_with_utc() const {
    if (s_.size() - pos_ < 3) return false;
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return up(s_[pos_]) == 'U' && up(s_[pos_ + 1]) == 'T' && up(s_[pos_ + 2]) == 'C';
  }
  void advance(std::size_t n) { pos_ += n; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<Timestamp> parse_date_time(std::string_view text) {
  using namespace std::chrono;
  Scanner in(text);

  int year = ORV_TRY(in.digits(4));
  ORV_TRY(in.literal('-'));
  int month = ORV_TRY(in.digits(2));
  ORV_TRY(in.literal('-'));
  int day = ORV_TRY(in.digits(2));

  // The date must be followed by a separator; text ending after the day is too short.
  if (in.at_end()) return Error(kTooShort);
  char sep = in.peek();
  if (sep != 'T' && sep != 't' && sep != ' ') return Error(kInvalid);
  in.skip();

  int hour = ORV_TRY(in.digits(2));
  ORV_TRY(in.literal(':'));
  int minute = ORV_TRY(in.digits(2));
  ORV_TRY(in.literal(':'));
  int second = ORV_TRY(in.digits(2));

  std::int64_t micros = 0;
  // Digits past the sixth are consumed but dropped, and fewer are scaled up. ".5" gives 5, then
  // five multiplications by 10, so 500000; ".1234567" gives 123456.
  if (!in.at_end() && in.peek() == '.') {
    in.skip();
    int count = 0;
    while (!in.at_end() && is_digit(in.peek())) {
      if (count < 6) micros = micros * 10 + (in.peek() - '0');
      ++count;
      in.skip();
    }
    // A dot with no digits: too short at the end of the text, otherwise invalid.
    if (count == 0) return in.at_end() ? Error(kTooShort) : Error(kInvalid);
    for (int i = count; i < 6; ++i) micros *= 10;
  }

  in.skip_space();
  int offset_minutes = 0;
  // The offset is required, so text ending after the seconds is too short.
  if (in.at_end()) return Error(kTooShort);
  if (in.starts_with_utc()) {
    in.advance(3);
  } else if (in.peek() == 'Z' || in.peek() == 'z') {
    in.skip();
  } else if (in.peek() == '+' || in.peek() == '-') {
    int sign = in.peek() == '-' ? -1 : 1;
    in.skip();
    int oh = ORV_TRY(in.digits(2));
    ORV_TRY(in.literal(':'));
    int om = ORV_TRY(in.digits(2));
    // The offset's own limits are checked here, before the trailing-input test.
    if (oh > 23 || om > 59) return Error(kOutOfRange);
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return Error(kInvalid);
  }
  if (!in.at_end()) return Error(kTrailing);

  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // ymd.ok() rejects days that do not exist, such as 2023-02-29. Second 60 is accepted on any
  // date.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return Error(kOutOfRange);
  if (second == 60) {  // a leap second: the last instant of its minute
    second = 59;
    micros = 999'999;
  }

  // The offset is subtracted to reach UTC: "10:00:00+02:00" has offset_minutes 120, so the result
  // is 08:00:00 UTC.
  Timestamp t = time_point_cast<microseconds>(sys_days(ymd)) + hours(hour) + minutes(minute) +
                seconds(second) + microseconds(micros) - minutes(offset_minutes);
  return t;
}

}  // namespace orvantis::processor
