/*
 * Table-driven tests of execute_rule1 for video 'v', each on a fresh test database. The cases are
 * a missing video, a chunk insert rejected by an added check constraint (which must come back
 * wrapped in the Rule 1 context), and a video with no frame rate, whose chunks then get frames
 * 0-0. On success the stdout line and the frames written are checked, and on failure the error
 * chain is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/db/postgres_db.h"
#include "core/log.h"
#include "core/pipeline/rule1_step.h"
#include "support/test_db.h"

namespace orvantis::pipeline {
namespace {

TEST(Rule1Step, OutcomeByVideo) {
  struct Case {
    const char* name;
    const char* setup;  // SQL run before the step for video 'v'
    std::vector<std::string> want_chain;  // empty: success
    std::string want_out;                 // line printed on success
    std::string want_frames;              // start-end of each chunk written
  };
  const std::vector<Case> cases = {
      {"no video row", "", {"Video not found"}, "", ""},
      {"Rule 1 failure gets its context",
       "INSERT INTO videos (file_uuid, file_path, file_name, fps) VALUES ('v', 'p', 'n', 25);"
       "INSERT INTO pre_chunks (file_uuid, processor_type, data) VALUES "
       "  ('v', 'asrx', '{\"text\": \"hi\", \"end_time\": 1}');"
       "ALTER TABLE chunk ADD CONSTRAINT no_sentences CHECK (chunk_type <> 'sentence');",
       {"Rule 1 ingestion failed",
        "new row for relation \"chunk\" violates check constraint \"no_sentences\""},
       "",
       ""},
      {"video without a frame rate runs at 0",
       "INSERT INTO videos (file_uuid, file_path, file_name) VALUES ('v', 'p', 'n');"
       "INSERT INTO pre_chunks (file_uuid, processor_type, start_time, data) VALUES "
       "  ('v', 'asrx', 2, '{\"text\": \"hi\", \"end_time\": 3}'),"
       "  ('v', 'asrx', 4, '{\"text\": \"there\", \"end_time\": 5}');",
       {},
       "Rule 1 completed: 2 chunks inserted for v",
       "0-0,0-0"},
  };
  for (const Case& c : cases) {
    testing::TestDatabase tdb;
    if (*c.setup) tdb.exec(c.setup);
    // Each append is locked so that calls to the sink from more than one thread cannot race on
    // out.
    std::mutex mu;
    std::vector<std::string> out;
    log::set_sink_for_testing([&](log::Stream stream, std::string_view line) {
      std::lock_guard lock(mu);
      if (stream == log::Stream::kOut) out.emplace_back(line);
    });
    Status status = execute_rule1(db::PostgresDb::from_pool(tdb.pool()), "v");
    // Cleared before the checks, because the sink refers to locals of this iteration.
    log::set_sink_for_testing({});

    if (c.want_chain.empty()) {
      ASSERT_TRUE(status.ok()) << c.name << ": " << status.error().full();
      // The success line may appear anywhere among the printed lines.
      EXPECT_NE(std::find(out.begin(), out.end(), c.want_out), out.end()) << c.name;
      // Lists start-end frames of the chunks in id order. With no fps, both speech rows give
      // "0-0".
      EXPECT_EQ(tdb.scalar("SELECT string_agg(start_frame || '-' || end_frame, ',' ORDER BY id) "
                           "FROM chunk WHERE file_uuid = 'v'"),
                c.want_frames)
          << c.name;
    } else {
      ASSERT_FALSE(status.ok()) << c.name;
      // The chain lists the step's context first, then the database's own message.
      EXPECT_EQ(status.error().chain(), c.want_chain) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvantis::pipeline
