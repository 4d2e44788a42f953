// Timestamps in the text forms the server exchanges with the worker: the form
// a parameter is sent in, and the server's ISO DateStyle output read back.
// Both work on the proleptic Gregorian calendar with 64-bit years
// (std::chrono::year stops at 32767, the server goes to 294276). Pure
// functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"

namespace orvantis::pg {

// `t` as "2026-12-16T10:23:08.123456+00:00": RFC 3339 in UTC with six
// fractional digits, years before 1 as "0044-...+00:00 BC" (the server's
// calendar has no year 0); Timestamp::max() / min() as "infinity" /
// "-infinity". Total.
std::string timestamp_text(Timestamp t);

// The server's ISO output of a timestamp with time zone:
//   "2026-12-16 10:23:08.123456+00", "...+05:30", "...-03:00:10", optional " BC",
// years of four or more digits, and "infinity" / "-infinity" (read as the
// latest and earliest Timestamp). Fails with "invalid timestamp text (ISO
// DateStyle expected): "<text>"" for any other text, and with "timestamp out of
// range: "<text>"" for an instant that Timestamp cannot hold.
Result<Timestamp> parse_timestamp_text(std::string_view text);

}  // namespace orvantis::pg
