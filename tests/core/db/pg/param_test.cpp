// Parameters reach the server exactly: each kind is sent and read back, and
// the server itself compares the value it received.
#include "core/db/pg/param.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/db/pg/connection.h"
#include "support/test_db.h"

namespace orvantis::pg {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::microseconds;

std::unique_ptr<Connection> connect(const testing::TestDatabase& db) {
  auto conn = Connection::connect(db.url(), std::chrono::seconds(10));
  EXPECT_TRUE(conn.ok()) << conn.error().full();
  return conn.ok() ? std::move(conn).value() : nullptr;
}

TEST(ParamTest, TextForms) {
  const Timestamp t{microseconds(1'797'416'588'123'456)};  // 2026-12-16T10:23:08.123456Z
  struct Case {
    const char* name;
    Param param;
    Oid type;
    std::optional<std::string> text;
  } const cases[] = {
      {"text", Param::text("a b"), oid::kText, "a b"},
      {"int8 min", Param::int8(std::numeric_limits<std::int64_t>::min()), oid::kInt8, "-9223372036854775808"},
      {"int4", Param::int4(-7), oid::kInt4, "-7"},
      {"int2", Param::int2(32767), oid::kInt2, "32767"},
      {"float8 shortest", Param::float8(0.1), oid::kFloat8, "0.1"},
      {"float8 negative zero", Param::float8(-0.0), oid::kFloat8, "-0"},
      {"float8 NaN", Param::float8(std::nan("")), oid::kFloat8, "NaN"},
      {"float8 -inf", Param::float8(-INFINITY), oid::kFloat8, "-Infinity"},
      {"float4 shortest", Param::float4(0.1f), oid::kFloat4, "0.1"},
      {"float4 inf", Param::float4(INFINITY), oid::kFloat4, "Infinity"},
      {"bool", Param::boolean(true), oid::kBool, "t"},
      {"jsonb compact, order kept", Param::jsonb(Json::parse(R"({"z": 1, "a": [1, 2]})")), oid::kJsonb,
       R"({"z":1,"a":[1,2]})"},
      {"timestamptz", Param::timestamptz(t), oid::kTimestamptz, "2026-12-16T10:23:08.123456+00:00"},
      {"timestamptz whole second", Param::timestamptz(Timestamp{microseconds(0)}), oid::kTimestamptz,
       "1970-01-01T00:00:00.000000+00:00"},
      {"timestamptz before 1970", Param::timestamptz(Timestamp{microseconds(-1)}), oid::kTimestamptz,
       "1969-12-31T23:59:59.999999+00:00"},
      {"null", Param::null(oid::kInt4), oid::kInt4, std::nullopt},
      {"optional absent", Param::optional(std::optional<double>{}, Param::float8, oid::kFloat8), oid::kFloat8,
       std::nullopt},
      {"optional present", Param::optional(std::optional<double>{2.0}, Param::float8, oid::kFloat8), oid::kFloat8,
       "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.param.type, c.type);
    EXPECT_EQ(c.param.value, c.text);
    EXPECT_TRUE(c.param.invalid.empty());
  }
}

TEST(ParamTest, JsonThatCannotBeEncodedIsRefusedNotAltered) {
  Param p = Param::jsonb(Json{{"k", std::string("\xff\xfe")}});
  EXPECT_FALSE(p.invalid.empty());
  testing::TestDatabase db;
  auto conn = connect(db);
  ASSERT_TRUE(conn);
  auto r = conn->execute("SELECT $1::text IS NULL, $2::jsonb", {Param::text("x"), p});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("parameter $2: ", 0), 0u) << r.error().message();
}

TEST(ParamTest, FloatsRoundTripBitForBit) {
  testing::TestDatabase db;
  auto conn = connect(db);
  ASSERT_TRUE(conn);
  const double doubles[] = {0.1, 1.0 / 3, 1e308, 5e-324, -0.0, 123456789.123456789, -2.5e-300,
                            std::numeric_limits<double>::max(), INFINITY, -INFINITY};
  for (double d : doubles) {
    SCOPED_TRACE(d);
    auto rows = conn->execute("SELECT $1::float8 AS v", {Param::float8(d)});
    ASSERT_TRUE(rows.ok()) << rows.error().full();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*(*rows)[0].get<double>("v")), std::bit_cast<std::uint64_t>(d));
  }
  const float floats[] = {0.1f, 1.0f / 3, 3.4028235e38f, 1e-45f, -0.0f, 16777217.0f, INFINITY};
  for (float f : floats) {
    SCOPED_TRACE(f);
    auto rows = conn->execute("SELECT $1::float4 AS v", {Param::float4(f)});
    ASSERT_TRUE(rows.ok()) << rows.error().full();
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*(*rows)[0].get<float>("v")), std::bit_cast<std::uint32_t>(f));
  }
  auto nan = conn->execute("SELECT $1 = 'NaN'::float8 AS a, $2 = 'NaN'::float4 AS b, $1 AS v",
                           {Param::float8(std::nan("")), Param::float4(std::nanf(""))});
  ASSERT_TRUE(nan.ok()) << nan.error().full();
  EXPECT_TRUE(*(*nan)[0].get<bool>("a"));
  EXPECT_TRUE(*(*nan)[0].get<bool>("b"));
  EXPECT_TRUE(std::isnan(*(*nan)[0].get<double>("v")));
}

TEST(ParamTest, ValuesRoundTripThroughTheServer) {
  testing::TestDatabase db;
  auto conn = connect(db);
  ASSERT_TRUE(conn);
  const Timestamp t{microseconds(1'797'416'588'000'001)};
  struct Case {
    const char* name;
    Param param;
    const char* server_equal;  // what the server must see the parameter as
  } const cases[] = {
      {"unicode text", Param::text("héllo 世界 🎉 \t\n'\"\\"), "E'héllo 世界 🎉 \\t\\n''\"\\\\'::text"},
      {"empty text", Param::text(""), "''::text"},
      {"int2 max", Param::int2(32767), "32767::int2"},
      {"int2 min", Param::int2(-32768), "(-32768)::int2"},
      {"int4 min", Param::int4(std::numeric_limits<std::int32_t>::min()), "(-2147483648)::int4"},
      {"int8 max", Param::int8(std::numeric_limits<std::int64_t>::max()), "9223372036854775807::int8"},
      {"bool", Param::boolean(false), "false"},
      {"jsonb", Param::jsonb(Json::parse(R"({"b":[1,2.5,"x"],"a":null})")), R"('{"a":null,"b":[1,2.5,"x"]}'::jsonb)"},
      {"timestamptz micros", Param::timestamptz(t), "'2026-12-16 10:23:08.000001+00'::timestamptz"},
      {"timestamptz infinity", Param::timestamptz(Timestamp::max()), "'infinity'::timestamptz"},
      {"vector cast of text", Param::text("[1,2.5,-3]"), "'[1,2.5,-3]'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = conn->execute(std::string("SELECT $1 IS NOT DISTINCT FROM ") + c.server_equal + " AS same", {c.param});
    ASSERT_TRUE(rows.ok()) << rows.error().full();
    EXPECT_TRUE(*(*rows)[0].get<bool>("same"));
  }

  // Timestamps across the server's range come back to the microsecond.
  const std::int64_t day = 86'400'000'000;
  for (std::int64_t us : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1'797'416'588'123'456},
                          -62'135'596'800'000'000 - 1,          // just before year 1
                          -62'135'596'800'000'000 - 400 * day,  // well into BC
                          3'093'527'980'800'000'000 + 12'345,    // year 100000
                          -210'000'000'000'000'000}) {           // near the server's earliest
    SCOPED_TRACE(us);
    const Timestamp ts{microseconds(us)};
    auto back = conn->execute("SELECT $1 AS v, $1::text AS printed", {Param::timestamptz(ts)});
    ASSERT_TRUE(back.ok()) << back.error().full() << " sent " << *Param::timestamptz(ts).value;
    auto got = (*back)[0].get<Timestamp>("v");
    ASSERT_TRUE(got.ok()) << got.error().full();
    EXPECT_EQ(got->time_since_epoch().count(), us) << *(*back)[0].get<std::string>("printed");
  }

  // Decoding gives back what was sent.
  auto rows = conn->execute("SELECT $1 AS t, $2 AS ts, $3 AS j, $4 AS n",
                            {Param::text("héllo 世界"), Param::timestamptz(t),
                             Param::jsonb(Json::parse(R"({"b":1,"a":2})")), Param::null(oid::kInt8)});
  ASSERT_TRUE(rows.ok()) << rows.error().full();
  EXPECT_EQ(*(*rows)[0].get<std::string>("t"), "héllo 世界");
  EXPECT_EQ(*(*rows)[0].get<Timestamp>("ts"), t);
  EXPECT_EQ((*rows)[0].get<Json>("j")->dump(), R"({"a":2,"b":1})");
  EXPECT_FALSE((*rows)[0].get<std::optional<std::int64_t>>("n")->has_value());
}

TEST(ParamTest, NulByteIsRefusedBeforeAnythingIsSent) {
  testing::TestDatabase db;
  auto conn = connect(db);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_script("CREATE TABLE t (a text, b text)").ok());
  auto r = conn->execute("INSERT INTO t VALUES ($1, $2)", {Param::text("ok"), Param::text(std::string("a\0b", 3))});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "text parameter $2 contains a NUL byte");
  EXPECT_EQ(*(*conn->execute("SELECT count(*) AS n FROM t"))[0].get<std::int64_t>("n"), 0);
  // The connection is still fine for the next statement.
  EXPECT_TRUE(conn->execute("INSERT INTO t VALUES ($1, $2)", {Param::text("ok"), Param::text("b")}).ok());
}

}  // namespace
}  // namespace orvantis::pg
