/*
 * Creates one PostgreSQL database per test through an admin connection, loads db/schema.sql into
 * it, and serves SQL through one connection that is reopened when broken, plus a pool opened on
 * first use. The constructor fills its fields in a fixed order and sets `url_` only after the
 * schema has loaded, so an empty `url_` marks a failed setup for every later call. The destructor
 * releases the pool and the connection, then drops the database if `created_` was set. `exec`,
 * `scalar` and `pool` serialise on `mu_`.
 */
#include "support/test_db.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "core/db/pg/redact.h"
#include "core/file_text.h"

namespace orvantis::testing {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{30'000};
// PostgreSQL cuts identifiers at 63 bytes, so longer names would collide after truncation.
constexpr std::size_t kMaxIdentifier = 63;

// "t_<suite>_<test>_<pid>_<n>", lower case, letters, digits and '_' only, at
// most 63 characters (the test part is shortened, never the unique suffix).
std::string database_name() {
  // Shared by every thread in the process, so two databases made within one test still get
  // different names.
  static std::atomic<unsigned> counter{0};
  std::string base = "db";
  const auto* unit = ::testing::UnitTest::GetInstance();
  if (const auto* info = unit->current_test_info()) {
    base = std::string(info->test_suite_name()) + "_" + info->name();
  } else if (const auto* suite = unit->current_test_suite()) {
    base = suite->name();
  }
  const std::string suffix =
      "_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
  std::string name = "t_";
  for (char c : base) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes at or above 0x80 become '_' whatever the locale's isalnum says. For example,
    // "Suite/Case.1" gives "t_suite_case_1".
    name += std::isalnum(u) && u < 0x80 ? static_cast<char>(std::tolower(u)) : '_';
  }
  // Only the test part is cut. With suffix "_12345_0" (8 characters), the name is resized to 55,
  // giving 63 in total.
  if (name.size() + suffix.size() > kMaxIdentifier) name.resize(kMaxIdentifier - suffix.size());
  return name + suffix;
}

// Embedded double quotes are doubled: a"b becomes "a""b", so any test name yields a valid quoted
// identifier.
std::string quote_ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// An empty result, returned after a failure so callers can go on safely.
pg::Rows empty_rows() {
  // Zero rows and a valid result pointer, so code that reads the rows after a failure sees no
  // tuples.
  return pg::Rows(std::unique_ptr<PGresult, pg::Rows::ResultDeleter>(
      PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK)));
}

}  // namespace

std::string schema_sql() {
  const std::string path = PIPELINE_SOURCE_DIR "/db/schema.sql";
  Result<std::string> text = read_file(path);
  if (!text.ok()) {
    ADD_FAILURE() << "cannot read " << path << ": " << text.error().message();
    return {};
  }
  return std::move(text).value();
}

std::string TestDatabase::with_database(const std::string& url, const std::string& database) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (url.rfind(scheme, 0) != 0) continue;
    const std::size_t query = url.find('?', scheme.size());
    const std::size_t end = query == std::string::npos ? url.size() : query;
    std::size_t path = url.find('/', scheme.size());
    // A slash that appears only inside the query is not the path, so the database is inserted
    // before the '?'.
    if (path == std::string::npos || path > end) path = end;
    return url.substr(0, path) + "/" + database + url.substr(end);
  }
  return url;  // not a URL: refused when connecting
}

TestDatabase::TestDatabase() {
  const char* env = std::getenv("PIPELINE_TEST_DATABASE_URL");
  if (env == nullptr || *env == '\0') {
    ADD_FAILURE() << "PIPELINE_TEST_DATABASE_URL is not set: run the suite with scripts/test, "
                     "or set it to the URL of a role that may create databases";
    return;
  }
  admin_url_ = env;
  name_ = database_name();

  auto admin = pg::Connection::connect(admin_url_, kConnectTimeout);
  if (!admin.ok()) {
    ADD_FAILURE() << "cannot connect to the test server " << pg::redact_url(admin_url_) << ": "
                  << admin.error().full();
    return;
  }
  const std::string create = "CREATE DATABASE " + quote_ident(name_);
  auto made = (*admin)->execute(create);
  // The database is dropped and creation retried once; if the drop itself fails, its error is the
  // one reported.
  if (!made.ok() && made.error().full().find("already exists") != std::string::npos) {
    // Left behind by an earlier process that had our pid: it is gone now.
    auto dropped = (*admin)->execute("DROP DATABASE IF EXISTS " + quote_ident(name_) + " WITH (FORCE)");
    made = dropped.ok() ? (*admin)->execute(create) : std::move(dropped);
  }
  if (!made.ok()) {
    ADD_FAILURE() << "cannot create test database " << name_ << ": " << made.error().full();
    return;
  }
  // Set before connecting, so the destructor drops the database even when connecting or loading
  // the schema fails.
  created_ = true;

  const std::string url = with_database(admin_url_, name_);
  auto conn = pg::Connection::connect(url, kConnectTimeout);
  if (!conn.ok()) {
    ADD_FAILURE() << "cannot connect to test database " << name_ << ": " << conn.error().full();
    return;
  }
  conn_ = std::move(conn).value();
  const std::string schema = schema_sql();
  if (schema.empty()) return;
  if (auto loaded = conn_->execute_script(schema); !loaded.ok()) {
    ADD_FAILURE() << "cannot load db/schema.sql into " << name_ << ": " << loaded.error().full();
    return;
  }
  // Set last: `pool()` and `connection()` refuse to work while it is empty.
  url_ = url;
}

TestDatabase::~TestDatabase() {
  // Our own sessions are closed before the drop; FORCE ends any others.
  pool_.reset();
  conn_.reset();
  if (!created_) return;
  // FORCE ends connections that tests still hold (a pool kept elsewhere).
  auto admin = pg::Connection::connect(admin_url_, kConnectTimeout);
  // A failed admin connection becomes the reported error.
  Status dropped = admin.ok() ? (*admin)->execute_script("DROP DATABASE IF EXISTS " +
                                                          quote_ident(name_) + " WITH (FORCE)")
                              : Status(std::move(admin).error());
  if (!dropped.ok()) {
    std::cerr << "warning: test database " << name_ << " was not dropped: " << dropped.error().full()
              << "\n";
  }
}

std::shared_ptr<pg::Pool> TestDatabase::pool() {
  std::lock_guard lock(mu_);
  // With no database this returns null without a second failure, since the constructor already
  // reported one.
  if (pool_ || url_.empty()) return pool_;
  auto pool = pg::Pool::open(url_, pg::PoolOptions{});
  if (!pool.ok()) {
    ADD_FAILURE() << "cannot open a pool on " << name_ << ": " << pool.error().full();
    return nullptr;
  }
  pool_ = std::move(pool).value();
  return pool_;
}

// Called from `exec` with `mu_` held; it does not lock `mu_` itself.
pg::Connection* TestDatabase::connection() {
  if (url_.empty()) {
    ADD_FAILURE() << "no test database";
    return nullptr;
  }
  // A connection lost during a test is replaced, so later statements still run.
  if (!conn_ || conn_->broken()) {
    auto conn = pg::Connection::connect(url_, kConnectTimeout);
    if (!conn.ok()) {
      ADD_FAILURE() << "cannot connect to test database " << name_ << ": " << conn.error().full();
      return nullptr;
    }
    conn_ = std::move(conn).value();
  }
  return conn_.get();
}

pg::Rows TestDatabase::exec(const std::string& sql, const std::vector<pg::Param>& params) {
  std::lock_guard lock(mu_);
  pg::Connection* conn = connection();
  if (conn == nullptr) return empty_rows();
  // With parameters the extended protocol is used, which takes a single statement.
  if (!params.empty()) {
    auto rows = conn->execute(sql, params);
    if (!rows.ok()) {
      ADD_FAILURE() << "SQL failed: " << rows.error().full() << "\n  " << sql;
      return empty_rows();
    }
    return std::move(rows).value();
  }
  // Simple query protocol: several statements, the rows of the last one.
  std::unique_ptr<PGresult, pg::Rows::ResultDeleter> result(PQexec(conn->raw(), sql.c_str()));
  // A null result, as when the connection failed, is treated as fatal, and libpq's connection
  // message is reported.
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  // A blank script returns PGRES_EMPTY_QUERY and counts as success.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY) {
    ADD_FAILURE() << "SQL failed: "
                  << (result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn->raw()))
                  << "  " << sql;
    return empty_rows();
  }
  return pg::Rows(std::move(result));
}

std::string TestDatabase::scalar(const std::string& sql, const std::vector<pg::Param>& params) {
  pg::Rows rows = exec(sql, params);
  PGresult* res = rows.raw();
  // A failed exec yields empty rows, so an error also gives "" here.
  if (res == nullptr || PQntuples(res) == 0 || PQnfields(res) == 0 || PQgetisnull(res, 0, 0))
    return "";
  return PQgetvalue(res, 0, 0);
}

void TestDatabase::load_schema_into(const std::string& schema) {
  const std::string sql = schema_sql();
  if (sql.empty()) return;
  // client_min_messages hides the notice from IF NOT EXISTS. The ";\n" after the schema text ends
  // a final statement that lacks a semicolon. RESET keeps later `exec` calls on this connection
  // out of `schema`.
  exec("SET client_min_messages = warning;\nCREATE SCHEMA IF NOT EXISTS " + quote_ident(schema) + ";\nSET search_path TO " +
       quote_ident(schema) + ";\n" + sql + ";\nRESET search_path;");
}

}  // namespace orvantis::testing
