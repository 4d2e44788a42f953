// UTC time as the system stores it: microsecond precision, like PostgreSQL's
// timestamp with time zone.
#pragma once

#include <chrono>
#include <string>

namespace orvantis {

using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// The worker's clock, in UTC.
inline Timestamp now_utc() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// "2026-12-16T10:23:08.123456Z": RFC 3339 in UTC with six fractional digits.
std::string format_rfc3339_micros(Timestamp t);

}  // namespace orvantis
