// Shared pieces of the benchmarks: a scratch database made from db/schema.sql
// on the server of PIPELINE_BENCH_DATABASE_URL (or PIPELINE_TEST_DATABASE_URL)
// and dropped at exit, timing and memory readings, and the result line that
// `bash scripts/bench` collects into its table. Any failure prints what failed
// and exits the process.
#pragma once

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/pg/connection.h"
#include "core/db/pg/param.h"
#include "core/file_text.h"
#include "core/log.h"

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

// The value of `r`, or exits naming `what`.
template <class T>
T need(Result<T> r, const char* what) {
  if (!r.ok()) check(Status(r.error()), what);
  return std::move(r).value();
}

class BenchDatabase {
 public:
  BenchDatabase() : admin_(admin_url()), name_(fmt::format("bench_{}", getpid())) {
    auto admin = pg::Connection::connect(admin_, std::chrono::seconds(10));
    check(admin.ok() ? Status{} : Status(admin.error()), "connect");
    check((*admin)->execute_script("CREATE DATABASE " + name_), "create database");
    url_ = with_database(admin_, name_);
    Result<std::string> schema = read_file(std::string(PIPELINE_SOURCE_DIR) + "/db/schema.sql");
    check(schema.ok() ? Status{} : Status(schema.error()), "read db/schema.sql");
    check(connection()->execute_script(*schema), "load schema");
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

// The middle value (the upper middle one of an even count).
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A size line of /proc/self/status in KiB ("VmRSS:" now, "VmHWM:" the peak
// since the last `reset_peak_rss`); -1 when there is none.
inline long proc_status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The parameters of the chunk INSERT for every chunk row of `file_uuid`, in the
// order the rows were written, to send the same statements bare.
inline std::vector<std::vector<pg::Param>> written_chunk_params(pg::Connection& conn, const std::string& file_uuid) {
  const pg::Rows rows =
      need(conn.execute("SELECT file_uuid, chunk_id, chunk_type, start_frame, end_frame, start_time, "
                        "end_time, text_content, content, fps FROM chunk WHERE file_uuid = $1 ORDER BY id",
                        {pg::Param::text(file_uuid)}),
           "read chunks");
  std::vector<std::vector<pg::Param>> out;
  for (const pg::Row row : rows) {
    out.push_back({pg::Param::text(need(row.get<std::string>(0), "decode")),
                   pg::Param::text(need(row.get<std::string>(1), "decode")),
                   pg::Param::text(need(row.get<std::string>(2), "decode")),
                   pg::Param::int8(need(row.get<std::int64_t>(3), "decode")),
                   pg::Param::int8(need(row.get<std::int64_t>(4), "decode")),
                   pg::Param::float8(need(row.get<double>(5), "decode")),
                   pg::Param::float8(need(row.get<double>(6), "decode")),
                   pg::Param::text(need(row.get<std::string>(7), "decode")),
                   pg::Param::jsonb(need(row.get<nlohmann::ordered_json>(8), "decode")),
                   pg::Param::float8(need(row.get<double>(9), "decode"))});
  }
  return out;
}

// Prints one row of the table of `bash scripts/bench`, as the line
//   RESULT name|figure|bare figure|ratio|memory
// `figure` is what the benchmark measures, with its unit; `bare` is the same
// work done the plainest way (the statements sent bare, an empty queue), "-"
// when there is none; `ratio` is figure / bare; `memory` is the memory the work
// took, with what it is relative to. Every field is free text ('|' and line
// breaks become blanks). A benchmark prints one such line per figure it reports.
inline void result(std::string name, std::string figure, std::string bare, std::string ratio,
                   std::string memory) {
  std::string line = "RESULT ";
  bool first = true;
  for (std::string* field : {&name, &figure, &bare, &ratio, &memory}) {
    for (char& ch : *field) {
      if (ch == '|' || ch == '\n' || ch == '\r') ch = ' ';
    }
    if (!first) line += '|';
    line += field->empty() ? "-" : *field;
    first = false;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The ratio as the table shows it.
inline std::string ratio_text(double figure, double bare) { return fmt::format("{:.2f}", figure / bare); }

// While alive, the steps' log and output lines are formatted as usual but not
// printed.
class QuietOutput {
 public:
  QuietOutput() {
    log::set_sink_for_testing([](log::Stream, std::string_view) {});
  }
  ~QuietOutput() { log::set_sink_for_testing({}); }
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;
};

}  // namespace orvantis::bench
