/*
 * Decodes the text-format cells of a libpq result into C++ values for Row::get. A Row is a row
 * index plus a pointer to its Rows, which owns the PGresult. get checks the column and row bounds,
 * settles NULL, then asks the Decoder specialization of the unwrapped target type whether the
 * column's type OID is accepted, and converts the cell text. Failures name the column, and a type
 * mismatch names both the expected and the found type. The templates are instantiated explicitly
 * at the end for every decodable type, plain and optional, so only those types link.
 */
#include "core/db/pg/rows.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/db/pg/param.h"
#include "core/db/pg/timestamp_text.h"
#include "core/json/value_builder.h"

namespace orvantis::pg {
namespace {

// Gives the type name shown as "found" in mismatch errors. An OID with no case falls back to the
// generic "type with OID <n>" form.
std::string type_name(Oid type) {
  switch (type) {
    case oid::kBool: return "BOOL";
    case oid::kInt8: return "INT8";
    case oid::kInt2: return "INT2";
    case oid::kInt4: return "INT4";
    case oid::kText: return "TEXT";
    case oid::kJson: return "JSON";
    case oid::kFloat4: return "FLOAT4";
    case oid::kFloat8: return "FLOAT8";
    case oid::kVarchar: return "VARCHAR";
    case oid::kBpchar: return "BPCHAR";
    case oid::kTimestamp: return "TIMESTAMP";
    case oid::kTimestamptz: return "TIMESTAMPTZ";
    case oid::kJsonb: return "JSONB";
    case oid::kName: return "NAME";
    case 17: return "BYTEA";
    case 18: return "CHAR";
    case 26: return "OID";
    case 705: return "UNKNOWN";
    case 1082: return "DATE";
    case 1083: return "TIME";
    case 1186: return "INTERVAL";
    case 1266: return "TIMETZ";
    case 1700: return "NUMERIC";
    case 2278: return "VOID";
    case 2950: return "UUID";
    default: return "type with OID " + std::to_string(type);
  }
}

// What a C++ type decodes from: the accepted OIDs and the name used in errors.
template <class T>
struct Decoder;

// The whole text must be a decimal integer that fits Int. Out-of-range is tested first, so "99999"
// read as int16 reports a range error rather than invalid text. Empty text, a leading '+', or
// trailing characters as in "12x" give the invalid-integer message, because from_chars either
// fails or stops before the end.
template <class Int>
std::optional<std::string> parse_int(std::string_view text, Int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec == std::errc::result_out_of_range) return "value out of range: " + std::string(text);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return "invalid integer text: \"" + std::string(text) + "\"";
  return std::nullopt;
}

// The three spellings the server uses for non-finite values are matched exactly. Any other text
// must be consumed entirely by from_chars, or it is rejected.
template <class Float>
std::optional<std::string> parse_float(std::string_view text, Float& out) {
  if (text == "NaN") {
    out = std::numeric_limits<Float>::quiet_NaN();
  } else if (text == "Infinity") {
    out = std::numeric_limits<Float>::infinity();
  } else if (text == "-Infinity") {
    out = -std::numeric_limits<Float>::infinity();
  } else {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
      return "invalid floating-point text: \"" + std::string(text) + "\"";
  }
  return std::nullopt;
}

template <>
struct Decoder<bool> {
  static bool accepts(Oid t) { return t == oid::kBool; }
  static constexpr const char* kName = "BOOL";
  // Text format prints a boolean as a single "t" or "f". Any other text, "true" included, is an
  // error.
  static std::optional<std::string> decode(std::string_view text, bool& out) {
    if (text == "t") out = true;
    else if (text == "f") out = false;
    else return "invalid boolean text: \"" + std::string(text) + "\"";
    return std::nullopt;
  }
};

template <>
struct Decoder<std::int16_t> {
  static bool accepts(Oid t) { return t == oid::kInt2; }
  static constexpr const char* kName = "INT2";
  static std::optional<std::string> decode(std::string_view text, std::int16_t& out) {
    return parse_int(text, out);
  }
};

template <>
struct Decoder<std::int32_t> {
  static bool accepts(Oid t) { return t == oid::kInt4; }
  static constexpr const char* kName = "INT4";
  static std::optional<std::string> decode(std::string_view text, std::int32_t& out) {
    return parse_int(text, out);
  }
};

template <>
struct Decoder<std::int64_t> {
  static bool accepts(Oid t) { return t == oid::kInt8; }
  static constexpr const char* kName = "INT8";
  static std::optional<std::string> decode(std::string_view text, std::int64_t& out) {
    return parse_int(text, out);
  }
};

template <>
struct Decoder<float> {
  static bool accepts(Oid t) { return t == oid::kFloat4; }
  static constexpr const char* kName = "FLOAT4";
  static std::optional<std::string> decode(std::string_view text, float& out) {
    return parse_float(text, out);
  }
};

template <>
struct Decoder<double> {
  static bool accepts(Oid t) { return t == oid::kFloat8; }
  static constexpr const char* kName = "FLOAT8";
  static std::optional<std::string> decode(std::string_view text, double& out) {
    return parse_float(text, out);
  }
};

template <>
struct Decoder<std::string> {
  // Four character types share one decoder, and the text is copied byte for byte. Any blank
  // padding the server prints for bpchar therefore stays in the result.
  static bool accepts(Oid t) {
    return t == oid::kText || t == oid::kVarchar || t == oid::kBpchar || t == oid::kName;
  }
  static constexpr const char* kName = "TEXT";
  static std::optional<std::string> decode(std::string_view text, std::string& out) {
    out.assign(text.data(), text.size());
    return std::nullopt;
  }
};

template <>
struct Decoder<std::string_view> {
  static bool accepts(Oid t) { return Decoder<std::string>::accepts(t); }
  static constexpr const char* kName = "TEXT";
  static std::optional<std::string> decode(std::string_view text, std::string_view& out) {
    // The view points into the PGresult's buffer, so it dangles once the owning Rows is destroyed.
    out = text;
    return std::nullopt;
  }
};

template <>
struct Decoder<nlohmann::ordered_json> {
  static bool accepts(Oid t) { return t == oid::kJson || t == oid::kJsonb; }
  static constexpr const char* kName = "JSONB";
  static std::optional<std::string> decode(std::string_view text, nlohmann::ordered_json& out) {
    // Parsed into ordered_json, so object keys keep the order in which the server printed them. A
    // parse failure becomes "invalid JSON: " plus the parser's message.
    auto parsed = json::parse_ordered_json(text);
    if (!parsed.ok()) return "invalid JSON: " + parsed.error().message();
    out = std::move(parsed).value();
    return std::nullopt;
  }
};

template <>
struct Decoder<JsonText> {
  static bool accepts(Oid t) { return t == oid::kJson || t == oid::kJsonb; }
  static constexpr const char* kName = "JSONB";
  static std::optional<std::string> decode(std::string_view text, JsonText& out) {
    // Nothing is validated here; the text is kept exactly as printed, for callers that parse it
    // themselves.
    out.text.assign(text.data(), text.size());
    return std::nullopt;
  }
};

// Read as parse_timestamp_text reads the server's ISO output.
template <>
struct Decoder<Timestamp> {
  // Only timestamptz is accepted. A plain timestamp column fails as a type mismatch, not as a
  // parse error.
  static bool accepts(Oid t) { return t == oid::kTimestamptz; }
  static constexpr const char* kName = "TIMESTAMPTZ";
  static std::optional<std::string> decode(std::string_view text, Timestamp& out) {
    auto parsed = parse_timestamp_text(text);
    if (!parsed.ok()) return parsed.error().message();
    out = *parsed;
    return std::nullopt;
  }
};

// Prefix of every per-column decoding error. Callers must pass a valid column index, because it is
// read through PQfname.
std::string column_label(const PGresult* res, int column) {
  return std::string("error occurred while decoding column \"") + PQfname(res, column) + "\": ";
}

// Strips one std::optional layer. The Decoder is then chosen for the inner type, and kOptional
// decides whether a NULL is a value or an error.
template <class T>
struct Unwrap {
  using type = T;
  static constexpr bool kOptional = false;
};
template <class T>
struct Unwrap<std::optional<T>> {
  using type = T;
  static constexpr bool kOptional = true;
};

}  // namespace

// Takes ownership of the result. A null result is accepted; size and columns then report 0.
Rows::Rows(std::unique_ptr<PGresult, ResultDeleter> result) : result_(std::move(result)) {}

int Rows::size() const { return result_ ? PQntuples(result_.get()) : 0; }

int Rows::columns() const { return result_ ? PQnfields(result_.get()) : 0; }

std::int64_t Rows::affected() const {
  if (!result_) return 0;
  // PQcmdTuples returns an empty string for a command with no row count. Empty or unparsable text
  // leaves v at 0.
  const char* n = PQcmdTuples(result_.get());
  std::int64_t v = 0;
  if (n && *n) std::from_chars(n, n + std::strlen(n), v);
  return v;
}

int Rows::column(std::string_view name) const {
  // Exact, case-sensitive match (PQfnumber would fold case and strip quotes).
  const int n = columns();
  for (int i = 0; i < n; ++i) {
    if (name == PQfname(result_.get(), i)) return i;
  }
  return -1;
}

bool Row::is_null(int column) const {
  const PGresult* res = rows_->raw();
  // Any out-of-range row or column, or a missing result, is reported as NULL rather than as a
  // failure.
  if (!res || column < 0 || column >= PQnfields(res) || index_ < 0 || index_ >= PQntuples(res)) return true;
  return PQgetisnull(res, index_, column) != 0;
}

template <class T>
Result<T> Row::get(int column) const {
  using Inner = typename Unwrap<T>::type;
  const PGresult* res = rows_->raw();
  const int ncols = res ? PQnfields(res) : 0;
  // ncols is 0 when the result is null, so every index fails here. Every later line therefore runs
  // with a non-null res.
  if (column < 0 || column >= ncols)
    return Error("column index out of bounds: the len is " + std::to_string(ncols) + ", but the index is " +
                 std::to_string(column));
  if (index_ < 0 || index_ >= PQntuples(res))
    return Error("row index out of bounds: the len is " + std::to_string(PQntuples(res)) +
                 ", but the index is " + std::to_string(index_));
  // NULL is settled first: it carries no value whose type could mismatch.
  if (PQgetisnull(res, index_, column)) {
    // For example, get<std::optional<std::int32_t>> on a NULL cell gives an empty optional.
    // get<std::int32_t> on the same cell fails with "...\"col\": unexpected null".
    if constexpr (Unwrap<T>::kOptional) {
      return T{};
    } else {
      return Error(column_label(res, column) + "unexpected null");
    }
  }
  const Oid type = PQftype(res, column);
  // The type check runs before any text is read. An int4 column read as int64 fails as "expected
  // INT8, found INT4" even when the value would fit.
  if (!Decoder<Inner>::accepts(type))
    return Error(column_label(res, column) + "mismatched types; expected " + Decoder<Inner>::kName +
                 ", found " + type_name(type));
  // The length comes from PQgetlength, not strlen, so the view covers exactly the cell's bytes.
  const std::string_view text(PQgetvalue(res, index_, column),
                              static_cast<std::size_t>(PQgetlength(res, index_, column)));
  Inner value{};
  // The decoder's message is prefixed with the column label. For example, "abc" in an int4 column
  // gives "error occurred while decoding column \"n\": invalid integer text: \"abc\"".
  if (auto err = Decoder<Inner>::decode(text, value)) return Error(column_label(res, column) + *err);
  // Constructs T from the inner value, which wraps it in an optional when T is optional.
  return T(std::move(value));
}

template <class T>
Result<T> Row::get(std::string_view column) const {
  const int i = rows_->column(column);
  // The name must match a column exactly; otherwise no index lookup is attempted.
  if (i < 0) return Error("no column found for name: " + std::string(column));
  return get<T>(i);
}

// Instantiates both get overloads for T and for std::optional<T>. Calling get with a type not
// listed below compiles but fails to link.
#define ORV_PG_DECODABLE(T)                                           \
  template Result<T> Row::get<T>(int) const;                          \
  template Result<T> Row::get<T>(std::string_view) const;             \
  template Result<std::optional<T>> Row::get<std::optional<T>>(int) const; \
  template Result<std::optional<T>> Row::get<std::optional<T>>(std::string_view) const;

ORV_PG_DECODABLE(bool)
ORV_PG_DECODABLE(std::int16_t)
ORV_PG_DECODABLE(std::int32_t)
ORV_PG_DECODABLE(std::int64_t)
ORV_PG_DECODABLE(float)
ORV_PG_DECODABLE(double)
ORV_PG_DECODABLE(std::string)
ORV_PG_DECODABLE(std::string_view)
ORV_PG_DECODABLE(nlohmann::ordered_json)
ORV_PG_DECODABLE(JsonText)
ORV_PG_DECODABLE(Timestamp)

#undef ORV_PG_DECODABLE

}  // namespace orvantis::pg
