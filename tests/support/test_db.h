// A private PostgreSQL database for one test, made from db/schema.sql and
// dropped when the object goes away, so that tests can run in parallel.
//
// The server comes from PIPELINE_TEST_DATABASE_URL, a URL of a role that may
// create databases (the test script starts a throwaway server and sets it).
// When it is unset, the test fails with a message saying so.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
  // no search path).
  std::shared_ptr<pg::Pool> pool();

  // Runs SQL (one or more statements, no parameters) and returns the rows of
  // the last one; fails the test on error.
  pg::Rows exec(const std::string& sql, const std::vector<pg::Param>& params = {});
  // The first column of the first row as text ("" for NULL or no row).
  std::string scalar(const std::string& sql, const std::vector<pg::Param>& params = {});

 private:
  std::string admin_url_;
  std::string name_;
  std::string url_;
  std::shared_ptr<pg::Pool> pool_;
};

}  // namespace orvantis::testing
