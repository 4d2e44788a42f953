#include "core/db/pg/param.h"

#include <chrono>
#include <cstdio>

#include "core/number_text.h"

namespace orvantis::pg {
namespace {

Param make(Oid type, std::optional<std::string> value) {
  Param p;
  p.type = type;
  p.value = std::move(value);
  return p;
}

}  // namespace

Param Param::text(std::string_view v) { return make(oid::kText, std::string(v)); }
Param Param::int8(std::int64_t v) { return make(oid::kInt8, integer_text(v)); }
Param Param::int4(std::int32_t v) { return make(oid::kInt4, integer_text(v)); }
Param Param::int2(std::int16_t v) { return make(oid::kInt2, integer_text(v)); }
Param Param::float8(double v) { return make(oid::kFloat8, sql_number(v)); }
Param Param::float4(float v) { return make(oid::kFloat4, sql_number(v)); }
Param Param::boolean(bool v) { return make(oid::kBool, std::string(v ? "t" : "f")); }
Param Param::null(Oid type) { return make(type, std::nullopt); }

Param Param::jsonb(const nlohmann::ordered_json& v) {
  try {
    return make(oid::kJsonb, v.dump());
  } catch (const std::exception& e) {
    // Only a string that is not valid UTF-8 makes dump fail; refuse to send
    // it rather than altering the document.
    Param p = make(oid::kJsonb, std::nullopt);
    p.invalid = std::string("JSON value cannot be encoded: ") + e.what();
    return p;
  }
}

Param Param::timestamptz(Timestamp v) {
  if (v == Timestamp::max()) return make(oid::kTimestamptz, std::string("infinity"));
  if (v == Timestamp::min()) return make(oid::kTimestamptz, std::string("-infinity"));
  const long long us = v.time_since_epoch().count();
  long long days = us / 86'400'000'000LL;
  long long rem = us % 86'400'000'000LL;
  if (rem < 0) {
    rem += 86'400'000'000LL;
    --days;
  }
  // Civil date of a day count on 64-bit years (std::chrono::year stops at 32767).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2);
  const bool bc = year <= 0;  // year 0 is 1 BC in the server's calendar
  if (bc) year = 1 - year;
  const long long secs = rem / 1'000'000;
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%06lld+00:00%s", year, month,
                        day, secs / 3600, secs / 60 % 60, secs % 60, rem % 1'000'000, bc ? " BC" : "");
  return make(oid::kTimestamptz, std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace orvantis::pg
