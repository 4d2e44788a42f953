/*
 * Builds the PostgreSQL store. It reads pool sizing from the environment, turns the configured
 * schema into one quoted identifier, and opens the pool so each new connection sets its search
 * path to that schema followed by public. open checks the schema before the pool exists, then
 * creates a non-public schema once through the pool. Both open and from_pool give the store a
 * fresh, empty cache.
 */
#include "core/db/postgres_db.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "core/config.h"
#include "core/db/schema.h"
#include "core/env.h"
#include "core/log.h"

namespace orvantis::db {

namespace {

constexpr std::uint32_t kDefaultMaxConnections = 30;
constexpr std::uint64_t kDefaultAcquireTimeoutSecs = 60;
constexpr std::chrono::minutes kIdleTimeout{10};
constexpr std::chrono::minutes kMaxLifetime{30};

std::chrono::milliseconds seconds_to_millis(std::uint64_t secs) {
  // Capping at max/1000 keeps secs * 1000 within the millisecond rep. Larger inputs all give
  // kMaxSecs * 1000 ms.
  constexpr auto kMaxSecs =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000);
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      secs > kMaxSecs ? kMaxSecs * 1000 : secs * 1000));
}

}  // namespace

PoolSettings pool_settings_from_env() {
  PoolSettings s;
  s.max_connections = env::get_unsigned<std::uint32_t>("DB_MAX_CONNECTIONS", kDefaultMaxConnections);
  // A pool of no connections could never serve a statement: take the default.
  if (s.max_connections == 0) s.max_connections = kDefaultMaxConnections;
  s.acquire_timeout_secs =
      env::get_unsigned<std::uint64_t>("DB_ACQUIRE_TIMEOUT", kDefaultAcquireTimeoutSecs);
  return s;
}

// Example: My"Data becomes "my""data". Doubling each embedded quote keeps it inside the single
// identifier.
std::string schema_identifier(std::string_view schema) {
  if (schema::is_quoted_identifier(schema)) return std::string(schema);
  std::string out = "\"";
  for (char c : schema) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Result<PostgresDb> PostgresDb::open(const std::string& database_url) {
  const PoolSettings settings = pool_settings_from_env();
  log::info(fmt::format("DB pool config: max_connections={}, acquire_timeout={}s",
                        settings.max_connections, settings.acquire_timeout_secs));

  const std::string schema = config::database_schema();
  log::info(fmt::format("Database schema configuration: {}", schema));
  // Refused before any connection is made, so nothing is created for a schema
  // that the statements could not name.
  ORV_TRY(schema::check_schema(schema));
  const std::string identifier = schema_identifier(schema);

  pg::PoolOptions options;
  options.max_connections = settings.max_connections;
  options.min_connections = 0;
  options.acquire_timeout = seconds_to_millis(settings.acquire_timeout_secs);
  options.idle_timeout = kIdleTimeout;
  options.max_lifetime = kMaxLifetime;
  options.test_before_acquire = true;
  // Captures copies of schema and identifier, because the callback outlives this call and runs for
  // each new connection.
  options.after_connect = [schema, identifier](pg::Connection& conn) -> Status {
    log::debug(fmt::format("after_connect: setting search_path to {}", schema));
    ORV_TRY(conn.execute(fmt::format("SET search_path TO {}, public", identifier)));
    return {};
  };

  std::shared_ptr<pg::Pool> pool = ORV_TRY(pg::Pool::open(database_url, std::move(options)));

  // The comparison is exact, so a spelling such as "Public" also runs CREATE SCHEMA. IF NOT EXISTS
  // makes that a no-op when the schema is present.
  if (schema != "public") {
    log::info(fmt::format("Creating PostgreSQL schema if not exists: {}", schema));
    ORV_TRY(pool->execute(fmt::format("CREATE SCHEMA IF NOT EXISTS {}", identifier)));
  }
  return PostgresDb(std::move(pool), std::make_shared<LockedCache>());
}

PostgresDb PostgresDb::from_pool(std::shared_ptr<pg::Pool> pool) {
  return PostgresDb(std::move(pool), std::make_shared<LockedCache>());
}

}  // namespace orvantis::db
