/*
 * Reads each setting once, from its environment variable or a built-in fallback, and keeps it in a
 * function-local static for the life of the process.
 */
#include "core/config.h"

#include "core/admin_config/paths.h"
#include "core/env.h"

namespace orvantis::config {

namespace {

std::string from_env(std::string_view name, std::string_view fallback) {
  auto v = env::get(name);
  return v ? std::move(*v) : std::string(fallback);
}

}  // namespace

// Function-local statics: initialised once, concurrent first readers wait.
const std::string& database_url() {
  static const std::string value = from_env("DATABASE_URL", kDefaultDatabaseUrl);
  return value;
}

const std::string& database_schema() {
  static const std::string value = from_env("DATABASE_SCHEMA", kDefaultDatabaseSchema);
  return value;
}

const std::string& redis_key_prefix() {
  static const std::string value = from_env("ORVANTIS_REDIS_PREFIX", kDefaultRedisKeyPrefix);
  return value;
}

const std::string& output_dir() {
  // Takes no fallback here; whatever admin_config::get_output_dir gives on the first call is kept.
  static const std::string value = admin_config::get_output_dir();
  return value;
}

}  // namespace orvantis::config
