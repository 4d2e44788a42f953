// The process-wide settings, each computed once from the environment on first use
// and never changed afterwards.
//
// Concurrent first reads compute a setting exactly once; the others wait and see
// the same text. Reading never fails: unset or non-UTF-8 variables take the
// built-in value. Read them only after the `.env` file has been loaded.
#pragma once

#include <string>
#include <string_view>

namespace orvantis::config {

// Built-in DATABASE_URL: local server, no password.
inline constexpr std::string_view kDefaultDatabaseUrl = "postgres://postgres@localhost:5432/orvantis";
inline constexpr std::string_view kDefaultDatabaseSchema = "public";
inline constexpr std::string_view kDefaultRedisKeyPrefix = "orvantis:";

// DATABASE_URL.
const std::string& database_url();
// DATABASE_SCHEMA; "public" when unset.
const std::string& database_schema();
// ORVANTIS_REDIS_PREFIX; "orvantis:" when unset.
const std::string& redis_key_prefix();
// ORVANTIS_OUTPUT_DIR; else "var/output" beside the executable (admin_config::get_output_dir).
const std::string& output_dir();

}  // namespace orvantis::config
