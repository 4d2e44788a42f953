/*
 * Turns each C++ value into the text the server parses for its type, paired with that type's OID,
 * through one helper; an absent value becomes SQL NULL. A JSON value whose encoding throws still
 * yields a Param: its value is NULL and `invalid` holds the reason, so the statement binding it
 * refuses it.
 */
#include "core/db/pg/param.h"

#include "core/db/pg/timestamp_text.h"
#include "core/number_text.h"

namespace orvantis::pg {
namespace {

// Only sets type and value, so `invalid` stays empty unless the caller fills it afterwards.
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
// PostgreSQL reads "t" and "f" as true and false.
Param Param::boolean(bool v) { return make(oid::kBool, std::string(v ? "t" : "f")); }
Param Param::null(Oid type) { return make(type, std::nullopt); }

Param Param::jsonb(const nlohmann::ordered_json& v) {
  try {
    return make(oid::kJsonb, v.dump());
  } catch (const std::exception& e) {
    // Only a string that is not valid UTF-8 makes dump fail; refuse to send
    // it rather than altering the document.
    Param p = make(oid::kJsonb, std::nullopt);
    // A non-empty `invalid` keeps this Param from being sent as a plain NULL.
    p.invalid = std::string("JSON value cannot be encoded: ") + e.what();
    return p;
  }
}

Param Param::timestamptz(Timestamp v) { return make(oid::kTimestamptz, timestamp_text(v)); }

}  // namespace orvantis::pg
