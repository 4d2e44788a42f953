// One typed statement parameter, sent to the server in text form with its type.
//
// Every constructor is total; a text holding a NUL byte, or a JSON value that
// cannot be encoded, is accepted here and refused by the statement that binds
// it (it could not be sent whole).
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace orvantis::pg {

// PostgreSQL type OIDs the system binds and decodes.
namespace oid {
inline constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kJson = 114,
                     kFloat4 = 700, kFloat8 = 701, kVarchar = 1043, kBpchar = 1042,
                     kTimestamp = 1114, kTimestamptz = 1184, kJsonb = 3802, kName = 19;
}

struct Param {
  Oid type = oid::kText;
  std::optional<std::string> value;  // text form; empty means SQL NULL
  std::string invalid;               // non-empty: why the value cannot be sent

  static Param text(std::string_view v);
  static Param int8(std::int64_t v);
  static Param int4(std::int32_t v);
  static Param int2(std::int16_t v);
  static Param float8(double v);   // shortest round-trip text; NaN and infinities as PostgreSQL spells them
  static Param float4(float v);    // shortest round-trip 32-bit text
  static Param boolean(bool v);
  static Param jsonb(const nlohmann::ordered_json& v);  // compact JSON text
  static Param timestamptz(Timestamp v);  // RFC 3339, microseconds, "+00:00"; max/min as ±infinity
  static Param null(Oid type);

  // The optional forms bind NULL when the value is absent.
  template <class T, class F>
  static Param optional(const std::optional<T>& v, F make, Oid type) {
    return v ? make(*v) : null(type);
  }
};

}  // namespace orvantis::pg
