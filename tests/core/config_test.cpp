#include "core/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/path_utils.h"
#include "support/scoped_env.h"

namespace orvantis::config {
namespace {

using testing::ScopedEnv;

// The settings are computed once per process, so everything about them is
// checked in this one test, before and after the environment changes.
TEST(ConfigTest, ComputedOnceFromTheEnvironment) {
  ScopedEnv url("DATABASE_URL", std::nullopt);
  ScopedEnv schema("DATABASE_SCHEMA", "tenant_a");
  ScopedEnv prefix("ORVANTIS_REDIS_PREFIX", std::nullopt);
  ScopedEnv output("ORVANTIS_OUTPUT_DIR", std::nullopt);
  path_utils::set_executable_path_for_testing("/srv/app/bin/pipeline_worker");

  // Concurrent first reads all see one computed value.
  std::vector<const std::string*> seen(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      switch (i % 4) {
        case 0: seen[i] = &database_url(); break;
        case 1: seen[i] = &database_schema(); break;
        case 2: seen[i] = &redis_key_prefix(); break;
        default: seen[i] = &output_dir(); break;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 4; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i % 4]);

  EXPECT_EQ(database_url(), "postgres://postgres@localhost:5432/orvantis");
  EXPECT_EQ(database_schema(), "tenant_a");
  EXPECT_EQ(redis_key_prefix(), "orvantis:");
  EXPECT_EQ(output_dir(), "/srv/app/bin/var/output");

  ScopedEnv later_url("DATABASE_URL", "postgres://other@db/x");
  ScopedEnv later_schema("DATABASE_SCHEMA", "public");
  ScopedEnv later_prefix("ORVANTIS_REDIS_PREFIX", "x:");
  ScopedEnv later_output("ORVANTIS_OUTPUT_DIR", "/elsewhere");
  EXPECT_EQ(database_url(), "postgres://postgres@localhost:5432/orvantis");
  EXPECT_EQ(database_schema(), "tenant_a");
  EXPECT_EQ(redis_key_prefix(), "orvantis:");
  EXPECT_EQ(output_dir(), "/srv/app/bin/var/output");

  path_utils::reset_executable_path_for_testing();
}

}  // namespace
}  // namespace orvantis::config
