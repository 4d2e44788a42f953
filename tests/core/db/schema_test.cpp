/*
 * Checks schema::table_name and schema::check_schema against DATABASE_SCHEMA. table_name leaves a
 * table bare when the variable is unset, exactly "public", or holds an unreadable byte; otherwise
 * it prefixes the table with the schema. check_schema must accept exactly the names that work in
 * real statements. statements_reach_the_schema tests that on a live connection, first for a fixed
 * set of names and then for every keyword the server reports.
 */
#include "core/db/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/db/pg/connection.h"
#include "core/db/postgres_db.h"
#include "support/scoped_env.h"
#include "support/test_db.h"

namespace orvantis::db::schema {
namespace {

// "Public" is not folded to public, and an empty schema still yields ".chunk".
TEST(TableNameTest, QualifiesWithTheConfiguredSchema) {
  struct Row {
    std::optional<std::string> schema;  // nullopt: unset
    const char* table;
    const char* want;
  } rows[] = {
      {std::nullopt, "videos", "videos"},
      {"public", "videos", "videos"},
      {"tenant_a", "videos", "tenant_a.videos"},
      {"Public", "chunk", "Public.chunk"},
      {"", "chunk", ".chunk"},
      {"bad\xFF", "chunk", "chunk"},
  };
  for (const Row& r : rows) {
    orvantis::testing::ScopedEnv schema("DATABASE_SCHEMA", r.schema);
    EXPECT_EQ(table_name(r.table), r.want) << (r.schema ? *r.schema : "<unset>");
  }
}

// Whether statements that name a table through `table_name` reach the very
// table made in the schema that `schema_identifier` names (as the search path
// and schema creation of an opened store do).
bool statements_reach_the_schema(pg::Connection& conn, const std::string& schema) {
  // made names the table through schema_identifier, as an opened store would. It is created if
  // needed and truncated so that every call starts with zero rows.
  const std::string made = schema_identifier(schema) + ".t";
  if (!conn.execute("CREATE SCHEMA IF NOT EXISTS " + schema_identifier(schema)).ok() ||
      !conn.execute("CREATE TABLE IF NOT EXISTS " + made + " (a int)").ok() || !conn.execute("TRUNCATE " + made).ok())
    return false;
  // Gives -1 when the query or decode fails, so a failing statement never equals the expected 1 or
  // 0.
  const auto count = [&](const std::string& table) {
    auto rows = conn.execute("SELECT count(*) FROM " + table + " WHERE a = 2");
    if (!rows.ok()) return std::int64_t{-1};
    auto n = (*rows)[0].get<std::int64_t>(0);
    return n.ok() ? *n : -1;
  };
  // From here table_name resolves with DATABASE_SCHEMA set to the schema under test. The previous
  // value returns when the function exits.
  orvantis::testing::ScopedEnv env("DATABASE_SCHEMA", schema);
  const std::string t = table_name("t");
  // Writes and updates through t, then expects the row under made, deletes through t and expects
  // made to be empty. Any mismatch means t and made name different tables, or a statement failed.
  return conn.execute("INSERT INTO " + t + " (a) VALUES (1)").ok() && conn.execute("UPDATE " + t + " SET a = 2").ok() &&
         count(t) == 1 && count(made) == 1 && conn.execute("DELETE FROM " + t).ok() && count(made) == 0;
}

// A schema is accepted exactly when the statements can name it unquoted: the
// check and the server agree on every case and on every keyword the server has.
TEST(CheckSchemaTest, AcceptsExactlyTheNamesThatStatementsCanWrite) {
  const struct {
    const char* name;
    const char* schema;
    bool ok;
  } cases[] = {
      {"plain", "media", true},
      {"underscore_and_digit", "tenant_2", true},
      {"upper_case_folds_alike", "Media", true},
      {"capitalised_public", "Public", true},
      {"leading_underscore", "_x", true},
      {"dollar_inside", "a$b", true},
      {"non_ascii", "m\xC3\xA9" "dias", true},
      {"unreserved_keyword", "schema", true},
      {"column_name_keyword", "int", true},
      {"quoted", "\"Media\"", true},
      {"quoted_needing_quotes", "\"bad-name\"", true},
      {"quoted_with_inner_quote", "\"a\"\"b\"", true},
      {"hyphen", "bad-name", false},
      {"empty", "", false},
      {"leading_blank", " media", false},
      {"list", "media, evil", false},
      {"statement", "x; DROP TABLE videos", false},
      {"leading_digit", "1abc", false},
      {"leading_dollar", "$a", false},
      {"point", "a.b", false},
      {"reserved_word", "user", false},
      {"reserved_word_upper_case", "SELECT", false},
      {"type_function_keyword", "left", false},
      {"broken_quotes", "\"a\"b\"", false},
      {"empty_quotes", "\"\"", false},
  };
  // One connection serves every case. Tables made by earlier cases persist, which is why each call
  // truncates its table.
  testing::TestDatabase db;
  auto conn = pg::Connection::connect(db.url(), std::chrono::seconds(10));
  ASSERT_TRUE(conn.ok()) << conn.error().full();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status checked = check_schema(c.schema);
    EXPECT_EQ(checked.ok(), c.ok);
    // The live result must match the check for every case.
    EXPECT_EQ(statements_reach_the_schema(**conn, c.schema), c.ok);
    if (!checked.ok()) {
      // A refused name is quoted back in the message prefix.
      EXPECT_THAT(checked.error().message(), ::testing::StartsWith("invalid DATABASE_SCHEMA \"" +
                                                                   std::string(c.schema) + "\": "));
    }
  }
  // Every server keyword is run through both checks, so check_schema must refuse exactly those
  // keywords that statements cannot use unquoted.
  auto keywords = (*conn)->execute("SELECT word FROM pg_get_keywords() ORDER BY word");
  ASSERT_TRUE(keywords.ok()) << keywords.error().full();
  for (int i = 0; i < keywords->size(); ++i) {
    const std::string word = (*keywords)[i].get<std::string>(0).value();
    EXPECT_EQ(check_schema(word).ok(), statements_reach_the_schema(**conn, word)) << word;
  }
}

}  // namespace
}  // namespace orvantis::db::schema
