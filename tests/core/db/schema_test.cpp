#include "core/db/schema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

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
    if (r.schema) {
      ::setenv("DATABASE_SCHEMA", r.schema->c_str(), 1);
    } else {
      ::unsetenv("DATABASE_SCHEMA");
    }
    EXPECT_EQ(table_name(r.table), r.want) << (r.schema ? *r.schema : "<unset>");
  }
  ::unsetenv("DATABASE_SCHEMA");
}

}  // namespace
}  // namespace orvantis::db::schema
