#include "core/db/schema.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace orvantis::db::schema {
namespace {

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

}  // namespace
}  // namespace orvantis::db::schema
