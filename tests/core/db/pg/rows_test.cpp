// Strict decoding of result columns: each supported type, NULLs, wrong types,
// access by name and by index, and the error texts.
#include "core/db/pg/rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/db/pg/connection.h"
#include "support/test_db.h"

namespace orvantis::pg {
namespace {

using Json = nlohmann::ordered_json;

std::string show(const bool& v) { return v ? "true" : "false"; }
std::string show(const std::string& v) { return "'" + v + "'"; }
std::string show(const Json& v) { return v.dump(); }
std::string show(const Timestamp& v) { return std::to_string(v.time_since_epoch().count()) + "us"; }
template <class T>
std::string show(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(v)) return "NaN";
  }
  std::ostringstream out;
  out << v;
  return out.str();
}
template <class T>
std::string show(const std::optional<T>& v) {
  return v ? "some(" + show(*v) + ")" : "none";
}
template <class T>
std::string show(const Result<T>& r) {
  return r.ok() ? show(r.value()) : "error: " + r.error().message();
}

struct DecodeCase {
  const char* name;
  const char* sql;  // one row; the column under test is "v"
  std::function<std::string(const Row&)> decode;
  std::string want;
};

template <class T>
std::function<std::string(const Row&)> by_name() {
  return [](const Row& r) { return show(r.get<T>("v")); };
}
template <class T>
std::function<std::string(const Row&)> by_index(int i) {
  return [i](const Row& r) { return show(r.get<T>(i)); };
}

TEST(RowsTest, DecodesStrictlyByColumnType) {
  testing::TestDatabase db;
  auto conn = Connection::connect(db.url(), std::chrono::seconds(10));
  ASSERT_TRUE(conn.ok()) << conn.error().full();

  const DecodeCase cases[] = {
      {"bool", "SELECT true AS v", by_name<bool>(), "true"},
      {"bool false", "SELECT false AS v", by_name<bool>(), "false"},
      {"int2 min", "SELECT (-32768)::int2 AS v", by_name<std::int16_t>(), "-32768"},
      {"int4 max", "SELECT 2147483647::int4 AS v", by_name<std::int32_t>(), "2147483647"},
      {"int8 min", "SELECT (-9223372036854775808)::int8 AS v", by_name<std::int64_t>(), "-9223372036854775808"},
      {"float4", "SELECT 0.1::float4 AS v", by_name<float>(), "0.1"},
      {"float8", "SELECT 2.5::float8 AS v", by_name<double>(), "2.5"},
      {"float8 NaN", "SELECT 'NaN'::float8 AS v", by_name<double>(), "NaN"},
      {"float8 infinity", "SELECT '-Infinity'::float8 AS v", by_name<double>(), "-inf"},
      {"text unicode", "SELECT 'héllo 世界' AS v", by_name<std::string>(), "'héllo 世界'"},
      {"varchar", "SELECT 'x'::varchar(3) AS v", by_name<std::string>(), "'x'"},
      {"bpchar keeps padding", "SELECT 'x'::char(3) AS v", by_name<std::string>(), "'x  '"},
      {"name", "SELECT 'n'::name AS v", by_name<std::string>(), "'n'"},
      {"empty text is not null", "SELECT '' AS v", by_name<std::optional<std::string>>(), "some('')"},
      {"jsonb key order as the server keeps it", R"(SELECT '{"b":1,"a":2,"aa":[true,null]}'::jsonb AS v)",
       by_name<Json>(), R"({"a":2,"b":1,"aa":[true,null]})"},
      {"json keeps the text's order", R"(SELECT '{"b":1,"a":2}'::json AS v)", by_name<Json>(), R"({"b":1,"a":2})"},
      {"jsonb scalar", "SELECT '\"s\"'::jsonb AS v", by_name<Json>(), "\"s\""},
      {"timestamptz micros", "SELECT '1970-01-01 00:00:01.000002+00'::timestamptz AS v", by_name<Timestamp>(),
       "1000002us"},
      {"null into optional", "SELECT NULL::int8 AS v", by_name<std::optional<std::int64_t>>(), "none"},
      {"value into optional", "SELECT 7::int8 AS v", by_name<std::optional<std::int64_t>>(), "some(7)"},
      {"by index", "SELECT 1::int4 AS a, 'x' AS v", by_index<std::string>(1), "'x'"},
      {"null into plain", "SELECT NULL::float8 AS v", by_name<double>(),
       "error: error occurred while decoding column \"v\": unexpected null"},
      {"null of another type into plain", "SELECT NULL::text AS v", by_name<std::int32_t>(),
       "error: error occurred while decoding column \"v\": unexpected null"},
      {"wrong type", "SELECT 24::int4 AS v", by_name<double>(),
       "error: error occurred while decoding column \"v\": mismatched types; expected FLOAT8, found INT4"},
      {"wrong type into optional", "SELECT 24::int4 AS v", by_name<std::optional<std::int64_t>>(),
       "error: error occurred while decoding column \"v\": mismatched types; expected INT8, found INT4"},
      {"numeric is not float8", "SELECT 1.5 AS v", by_name<double>(),
       "error: error occurred while decoding column \"v\": mismatched types; expected FLOAT8, found NUMERIC"},
      {"timestamp without zone", "SELECT '2026-01-01'::timestamp AS v", by_name<Timestamp>(),
       "error: error occurred while decoding column \"v\": mismatched types; expected TIMESTAMPTZ, found TIMESTAMP"},
      {"text is not json", "SELECT '{}'::text AS v", by_name<Json>(),
       "error: error occurred while decoding column \"v\": mismatched types; expected JSONB, found TEXT"},
      {"wrong type by index names the column", "SELECT 'x' AS v", by_index<bool>(0),
       "error: error occurred while decoding column \"v\": mismatched types; expected BOOL, found TEXT"},
      {"missing column", "SELECT 1 AS v", [](const Row& r) { return show(r.get<std::int32_t>("fps")); },
       "error: no column found for name: fps"},
      {"names are case-sensitive", "SELECT 1 AS v", [](const Row& r) { return show(r.get<std::int32_t>("V")); },
       "error: no column found for name: V"},
      {"index out of range", "SELECT 1 AS v", by_index<std::int32_t>(3),
       "error: column index out of bounds: the len is 1, but the index is 3"},
      {"negative index", "SELECT 1 AS v", by_index<std::int32_t>(-1),
       "error: column index out of bounds: the len is 1, but the index is -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = (*conn)->execute(c.sql);
    ASSERT_TRUE(rows.ok()) << rows.error().full();
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(c.decode((*rows)[0]), c.want);
  }
}

// Timestamps come back as the server prints them in the session's time zone;
// the offset it prints (minutes and, for old dates, seconds too) is honoured.
TEST(RowsTest, TimestamptzReadsAnyPrintedOffset) {
  testing::TestDatabase db;
  auto conn = Connection::connect(db.url(), std::chrono::seconds(10));
  ASSERT_TRUE(conn.ok()) << conn.error().full();
  struct Case {
    const char* name;
    const char* zone;
    const char* instant;  // in UTC
  } const cases[] = {
      {"utc", "UTC", "2026-12-16 10:23:08.123456+00"},
      {"half-hour offset", "Asia/Kolkata", "2026-12-16 10:23:08.5+00"},
      {"negative offset", "America/St_Johns", "2026-07-01 00:00:00+00"},
      {"offset with seconds", "Europe/Amsterdam", "1850-06-01 12:00:00+00"},
      {"year after 9999", "UTC", "12345-01-02 03:04:05+00"},
      {"leap day", "Pacific/Auckland", "2024-02-29 23:59:59.999999+00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE((*conn)->execute_script(std::string("SET TIME ZONE '") + c.zone + "'").ok());
    auto rows = (*conn)->execute(
        "SELECT $1::timestamptz AS v, (EXTRACT(EPOCH FROM $1::timestamptz) * 1000000)::int8 AS micros, "
        "$1::timestamptz::text AS printed",
        {Param::text(c.instant)});
    ASSERT_TRUE(rows.ok()) << rows.error().full();
    auto got = (*rows)[0].get<Timestamp>("v");
    ASSERT_TRUE(got.ok()) << got.error().full();
    EXPECT_EQ(got->time_since_epoch().count(), *(*rows)[0].get<std::int64_t>("micros"))
        << "printed as " << *(*rows)[0].get<std::string>("printed");
  }
}

TEST(RowsTest, TimestamptzEdgeValues) {
  testing::TestDatabase db;
  auto conn = Connection::connect(db.url(), std::chrono::seconds(10));
  ASSERT_TRUE(conn.ok()) << conn.error().full();
  struct Case {
    const char* name;
    const char* literal;
    std::function<void(const Result<Timestamp>&)> check;
  } const cases[] = {
      {"infinity", "infinity", [](auto& r) { EXPECT_EQ(r.value(), Timestamp::max()); }},
      {"minus infinity", "-infinity", [](auto& r) { EXPECT_EQ(r.value(), Timestamp::min()); }},
      {"before the common era", "0044-03-15 12:00:00+00 BC",
       [](auto& r) {
         ASSERT_TRUE(r.ok()) << r.error().full();
         auto ymd = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(r.value()));
         EXPECT_EQ(static_cast<int>(ymd.year()), -43);
       }},
      {"beyond the representable range", "294276-12-31 23:59:59+00",
       [](auto& r) {
         ASSERT_FALSE(r.ok());
         EXPECT_NE(r.error().message().find("out of range"), std::string::npos) << r.error().message();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = (*conn)->execute(std::string("SELECT '") + c.literal + "'::timestamptz AS v");
    ASSERT_TRUE(rows.ok()) << rows.error().full();
    c.check((*rows)[0].get<Timestamp>("v"));
  }
}

TEST(RowsTest, IteratesRowsAndCountsAffected) {
  testing::TestDatabase db;
  auto conn = Connection::connect(db.url(), std::chrono::seconds(10));
  ASSERT_TRUE(conn.ok()) << conn.error().full();
  ASSERT_TRUE((*conn)->execute_script("CREATE TABLE t (n int8)").ok());
  auto inserted = (*conn)->execute("INSERT INTO t SELECT generate_series(1, 3)");
  ASSERT_TRUE(inserted.ok()) << inserted.error().full();
  EXPECT_EQ(inserted->affected(), 3);
  EXPECT_TRUE(inserted->empty());

  auto rows = (*conn)->execute("SELECT n FROM t ORDER BY n");
  ASSERT_TRUE(rows.ok());
  std::vector<std::int64_t> seen;
  for (Row row : *rows) seen.push_back(*row.get<std::int64_t>(0));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(rows->column("n"), 0);
  EXPECT_EQ(rows->column("m"), -1);
}

}  // namespace
}  // namespace orvantis::pg
