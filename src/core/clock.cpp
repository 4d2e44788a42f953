/*
 * Renders a stored timestamp as RFC 3339 UTC text with six fractional digits.
 */
#include "core/clock.h"

#include <fmt/format.h>

namespace orvantis {

std::string format_rfc3339_micros(Timestamp t) {
  using namespace std::chrono;
  // floor rather than truncation, so times before 1970 still give a non-negative time of day.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> time{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

}  // namespace orvantis
