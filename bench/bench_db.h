// A scratch database for benchmarks: made from db/schema.sql on the server of
// PIPELINE_BENCH_DATABASE_URL (or PIPELINE_TEST_DATABASE_URL), dropped at exit.
#pragma once

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/db/pg/connection.h"

namespace orvantis::bench {

inline std::string admin_url() {
  for (const char* name : {"PIPELINE_BENCH_DATABASE_URL", "PIPELINE_TEST_DATABASE_URL"}) {
    if (const char* v = std::getenv(name); v && *v) return v;
  }
  std::fprintf(stderr, "set PIPELINE_BENCH_DATABASE_URL to a server URL of a role that may create databases\n");
  std::exit(2);
}

// Replaces the database name (the path) of a postgres URL.
inline std::string with_database(const std::string& url, const std::string& name) {
  auto scheme = url.find("://");
  auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  auto query = url.find('?', slash == std::string::npos ? url.size() : slash);
  std::string base = slash == std::string::npos ? url : url.substr(0, slash);
  return base + "/" + name + (query == std::string::npos ? "" : url.substr(query));
}

inline void check(const Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().full().c_str());
    std::exit(1);
  }
}

class BenchDatabase {
 public:
  BenchDatabase() : admin_(admin_url()), name_(fmt::format("bench_{}", getpid())) {
    auto admin = pg::Connection::connect(admin_, std::chrono::seconds(10));
    check(admin.ok() ? Status{} : Status(admin.error()), "connect");
    check((*admin)->execute_script("CREATE DATABASE " + name_), "create database");
    url_ = with_database(admin_, name_);
    std::ifstream in(std::string(PIPELINE_SOURCE_DIR) + "/db/schema.sql");
    std::stringstream schema;
    schema << in.rdbuf();
    check(connection()->execute_script(schema.str()), "load schema");
  }
  ~BenchDatabase() {
    auto admin = pg::Connection::connect(admin_, std::chrono::seconds(10));
    if (admin.ok()) (void)(*admin)->execute_script("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  const std::string& url() const { return url_; }
  std::unique_ptr<pg::Connection> connection() {
    auto c = pg::Connection::connect(url_, std::chrono::seconds(10));
    check(c.ok() ? Status{} : Status(c.error()), "connect");
    return std::move(c).value();
  }

 private:
  std::string admin_, name_, url_;
};

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace orvantis::bench
