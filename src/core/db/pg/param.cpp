#include "core/db/pg/param.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvantis::pg {
namespace {

template <class T>
std::string integer_text(T v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold any 64-bit integer
  return std::string(buf, end);
}

// NaN and the infinities as the server's float input spells them; any other
// value as the shortest text that reads back to the same bits.
template <class T>
std::string float_text(T v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 64 bytes hold the shortest form of any double
  return std::string(buf, end);
}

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
Param Param::float8(double v) { return make(oid::kFloat8, float_text(v)); }
Param Param::float4(float v) { return make(oid::kFloat4, float_text(v)); }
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
  using namespace std::chrono;
  if (v == Timestamp::max()) return make(oid::kTimestamptz, std::string("infinity"));
  if (v == Timestamp::min()) return make(oid::kTimestamptz, std::string("-infinity"));
  const auto day = floor<days>(v);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{v - day};
  int y = static_cast<int>(ymd.year());
  const bool bc = y <= 0;  // year 0 is 1 BC in the server's calendar
  if (bc) y = 1 - y;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06lld+00:00%s", y,
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                        static_cast<int>(tod.seconds().count()),
                        static_cast<long long>(tod.subseconds().count()), bc ? " BC" : "");
  return make(oid::kTimestamptz, std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace orvantis::pg
