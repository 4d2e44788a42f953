/*
 * Table-driven tests of mark_complete for file uuid 'abc'. Each case seeds a fresh test database
 * with its own SQL and captures stdout log lines while the step runs. It then checks the returned
 * status, the printed lines and the final statuses of the 'abc' job and video. Every case also
 * confirms that the 'other' job is still running afterwards.
 */
#include "core/pipeline/mark_complete.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/scoped_env.h"
#include "support/test_db.h"

namespace orvantis::pipeline {
namespace {

struct Case {
  const char* name;
  const char* setup;                 // SQL run before the step
  bool ok;
  std::vector<std::string> printed;  // "{job}" stands for the id of the 'abc' job
  const char* job_status;            // status of the 'abc' job afterwards ("" when none)
  const char* video_status;
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"job_and_video",
     "INSERT INTO monitor_jobs (uuid, status) VALUES ('other', 'running'), ('abc', 'running');"
     "INSERT INTO videos (file_uuid, file_path, file_name, status) VALUES ('abc', '/v', 'v', 'scanning')",
     true,
     {"Job {job} marked as completed", "Video abc marked as completed"},
     "completed",
     "completed"},
    {"video_without_job",
     "INSERT INTO monitor_jobs (uuid, status) VALUES ('other', 'running');"
     "INSERT INTO videos (file_uuid, file_path, file_name, status) VALUES ('abc', '/v', 'v', 'scanning')",
     true,
     {"Video abc marked as completed"},
     "",
     "completed"},
    {"no_rows_at_all", "", true, {"Video abc marked as completed"}, "", ""},
    // A job id wider than 32 bits cannot be read: the step fails before any update.
    {"job_id_not_32_bit",
     "ALTER TABLE monitor_jobs ALTER COLUMN id TYPE bigint;"
     "INSERT INTO monitor_jobs (uuid, status) VALUES ('abc', 'running');"
     "INSERT INTO videos (file_uuid, file_path, file_name, status) VALUES ('abc', '/v', 'v', 'scanning')",
     false,
     {},
     "running",
     "scanning"},
};

class MarkCompleteTest : public ::testing::TestWithParam<Case> {};

TEST_P(MarkCompleteTest, MarksJobAndVideo) {
  const Case& c = GetParam();
  // Unsets the variable for this test and restores it afterwards.
  testing::ScopedEnv schema("DATABASE_SCHEMA", std::nullopt);
  testing::TestDatabase tdb;
  // An empty setup string means the case starts with no rows.
  if (*c.setup != '\0') tdb.exec(c.setup);
  // The job id is read before the step so "{job}" can be filled in. It is empty when no 'abc' job
  // exists.
  const std::string job = tdb.scalar("SELECT id FROM monitor_jobs WHERE uuid = 'abc'");
  std::vector<std::string> printed;
  // Only stdout lines are recorded. Error-stream lines are ignored.
  log::set_sink_for_testing([&](log::Stream s, std::string_view line) {
    if (s == log::Stream::kOut) printed.emplace_back(line);
  });

  auto s = mark_complete(db::PostgresDb::from_pool(tdb.pool()), "abc");

  // Cleared before the assertions, because the sink refers to the local vector.
  log::set_sink_for_testing({});
  EXPECT_EQ(s.ok(), c.ok) << (s.ok() ? "" : s.error().full());
  std::vector<std::string> expected = c.printed;
  for (auto& line : expected) {
    // Replaces the five characters of "{job}" with the real id, once per line.
    if (auto at = line.find("{job}"); at != std::string::npos) line.replace(at, 5, job);
  }
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(tdb.scalar("SELECT status FROM monitor_jobs WHERE uuid = 'abc'"), c.job_status);
  EXPECT_EQ(tdb.scalar("SELECT status FROM videos WHERE file_uuid = 'abc'"), c.video_status);
  // Another video's job is never touched.
  EXPECT_EQ(tdb.scalar("SELECT count(*) FROM monitor_jobs WHERE uuid = 'other' AND status <> 'running'"), "0");
}

// Uses each case's name as the test name.
INSTANTIATE_TEST_SUITE_P(Table, MarkCompleteTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvantis::pipeline
