// A private PostgreSQL database for one test, made from db/schema.sql and
// dropped when the object goes away, so that tests can run in parallel.
//
// The server comes from PIPELINE_TEST_DATABASE_URL, a URL of a role that may
// create databases (the test script starts a throwaway server and sets it).
// When it is unset, the test fails with a message saying so.
//
// The database is named after the running test, the process id and a counter,
// so that any number of test processes can share one server. `exec` and
// `scalar` use one connection of their own (not the pool); one thread at a time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/db/pg/connection.h"
#include "core/db/pg/pool.h"

namespace orvantis::testing {

class TestDatabase {
 public:
  // Creates a fresh database named after the running test, with the schema
  // loaded. Fails the test (ADD_FAILURE + empty url) when it cannot.
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& url() const { return url_; }
  const std::string& name() const { return name_; }

  // A pool over this database with the worker's settings (10 connections,
  // no search path). Opened on first use; null (and a test failure) when it
  // cannot be opened.
  std::shared_ptr<pg::Pool> pool();

  // Runs SQL (one or more statements, no parameters) and returns the rows of
  // the last one; fails the test on error.
  pg::Rows exec(const std::string& sql, const std::vector<pg::Param>& params = {});
  // The first column of the first row as text ("" for NULL or no row).
  std::string scalar(const std::string& sql, const std::vector<pg::Param>& params = {});

  // Loads db/schema.sql again with `search_path` set to `schema` (which is
  // created when missing), as a deployment with DATABASE_SCHEMA would have it.
  // Fails the test on error.
  void load_schema_into(const std::string& schema);

  // `url` with its database name replaced by `database`; anything that is not
  // a postgres:// or postgresql:// URL comes back as it is.
  static std::string with_database(const std::string& url, const std::string& database);

 private:
  pg::Connection* connection();

  std::string admin_url_;
  std::string name_;
  std::string url_;
  bool created_ = false;
  std::mutex mu_;
  std::unique_ptr<pg::Connection> conn_;
  std::shared_ptr<pg::Pool> pool_;
};

// The text of db/schema.sql.
std::string schema_sql();

}  // namespace orvantis::testing
