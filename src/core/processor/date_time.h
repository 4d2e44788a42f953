// Reading of the date-times that processors write into their result files:
// RFC 3339 with a UTC offset, held as a UTC instant (microseconds; finer digits
// are dropped). Pure functions, safe from any thread.
//
// Accepted beyond strict RFC 3339: a blank or "t" between date and time, white
// space before the offset, and the offset written "UTC" in any case. A leap
// second (second 60) is held as the last microsecond of its minute.
#pragma once

#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"

namespace orvantis::processor {

// The instant, or an error whose message says what is wrong with the text
// ("premature end of input", "input contains invalid characters", "input is
// out of range", "trailing input").
Result<Timestamp> parse_date_time(std::string_view text);

}  // namespace orvantis::processor
