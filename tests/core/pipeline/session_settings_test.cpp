// The worker reads its rows the same whatever session settings the server,
// database or role give: a database set to another DateStyle, IntervalStyle,
// extra_float_digits and a time zone whose offset has minutes claims, stores
// a speech result and runs Rule 1 exactly as a database with the defaults.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/command/queue.h"
#include "core/db/postgres_db.h"
#include "core/pipeline/rule1_step.h"
#include "core/pipeline/store_asrx.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace orvantis::pipeline {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Times that need 17 significant digits to read back exactly.
constexpr const char* kAsrx = R"({
  "status": "has_transcript",
  "language": "en",
  "segments": [
    {"start_time": 0.30000000000000004, "end_time": 1.2345678901234567, "start_frame": 9, "end_frame": 37,
     "text": "Hello there.", "speaker_id": "S1"},
    {"start_time": 2.7182818284590451, "end_time": 3.1415926535897931, "text": "General greeting."}
  ]
})";

// Runs the same claim, lookup and pipeline steps on differently configured databases and renders
// the results as text so they can be compared exactly.
class SessionSettingsTest : public ::testing::Test {
 protected:
  // Writes the speech result into the temporary directory that ORVANTIS_OUTPUT_DIR points at,
  // under the video's uuid.
  void SetUp() override { std::ofstream(out_.path() / "v.asrx.json") << kAsrx; }

  // A claim, the video lookup, store-ASRX and Rule 1 on `db`, and the rows
  // they wrote, as text; the rows are rendered in forms that no session
  // setting changes (float bits, epoch seconds).
  static std::string run_everything(testing::TestDatabase& db) {
    // A frame rate of 30000/1001 needs 16 significant digits (29.97002997002997). The timestamps
    // carry fractional seconds.
    db.exec("INSERT INTO videos (file_uuid, file_path, file_name, fps, created_at, registration_time) VALUES "
            "('v', '/media/v.mp4', 'v.mp4', 30000 / 1001.0, '2024-03-05 06:07:08.5+00', '2024-03-05 23:59:59+00')");
    // The +05:45 offset makes scheduled_at 00:22:09 UTC, as the reference expects. A cost of
    // 0.30000000000000004 needs 17 digits to read back exactly.
    db.exec("INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, command_category, value, "
            "created_at, scheduled_at, cost_usd) VALUES ('m1', 'pipeline.commands', 'internal', 'internal', "
            "'pipeline_execute_rule1', '{\"file_uuid\": \"v\"}', '2024-03-05 06:07:08.123456+00', "
            "'2024-03-05 06:07:09+05:45', 0.30000000000000004)");
    std::string out;

    auto queue = command::CommandQueue::create(db.pool());
    // Each early return names its stage, so a mismatch shows where the run stopped.
    if (!queue.ok()) return "queue: " + queue.error().display();
    auto claimed = queue->consume("pipeline.commands", command::ConsumeOptions{"pipeline_workers", "w1"});
    if (!claimed.ok()) return "claim: " + claimed.error().display();
    // A message that fails to decode is recorded as a line, not treated as a failure.
    for (const command::ClaimedCommand& c : *claimed) {
      if (!c.message.ok()) {
        out += fmt::format("claimed {}: {}\n", c.message_id, c.message.error().display());
        continue;
      }
      const command::CommandMessage& m = *c.message;
      // Only whether processing_started_at is set is printed, since its value differs between
      // runs.
      out += fmt::format("claimed {}: created {} scheduled {} started {} payload {}\n", m.message_id,
                         format_rfc3339_micros(m.created_at),
                         m.scheduled_at ? format_rfc3339_micros(*m.scheduled_at) : "-",
                         m.processing_started_at.has_value(), m.command.payload.dump());
    }

    const db::PostgresDb store = db::PostgresDb::from_pool(db.pool());
    auto video = store.get_video_by_uuid("v");
    if (!video.ok()) return out + "video: " + video.error().full();
    if (!video->has_value()) return out + "video: none";
    const db::VideoRecord& v = **video;
    out += fmt::format("video fps {} created {} registered {}\n", v.fps, v.created_at,
                       v.registration_time.value_or("-"));

    // Both outcomes are recorded, not returned, so Rule 1 runs even if storing fails.
    Status stored = store_asrx_chunks(store, "v");
    out += "store-ASRX: " + (stored.ok() ? std::string("ok") : stored.error().full()) + "\n";
    Status rule1 = execute_rule1(store, "v");
    out += "Rule 1: " + (rule1.ok() ? std::string("ok") : rule1.error().full()) + "\n";

    // float8send gives the exact bits as hex, whatever extra_float_digits is. Rows are ordered by
    // table, then start time, then kind.
    out += db.scalar(
        "SELECT string_agg(format('%s %s %s-%s %s %s %s', tbl, kind, start_frame, end_frame, "
        "encode(float8send(start_time), 'hex'), encode(float8send(end_time), 'hex'), "
        "encode(float8send(fps), 'hex')), E'\\n' ORDER BY tbl, start_time, kind) FROM ("
        "  SELECT 'pre_chunks' AS tbl, processor_type AS kind, start_frame, end_frame, start_time, end_time, "
        "         NULL::float8 AS fps FROM pre_chunks"
        "  UNION ALL SELECT 'chunk', chunk_type, start_frame, end_frame, start_time, end_time, fps FROM chunk"
        "  UNION ALL SELECT 'speaker', speaker_id, NULL, NULL, start_time, end_time, NULL FROM speaker_detections"
        ") AS written");
    // A boolean on epoch seconds reads the same under any DateStyle or TimeZone.
    out += "\n" + db.scalar("SELECT extract(epoch FROM processing_started_at) > 0 FROM command_queue");
    return out;
  }

  testing::TempDir out_{"session_settings_test"};
  testing::ScopedEnv output_dir_{"ORVANTIS_OUTPUT_DIR", out_.path().string()};
  testing::ScopedEnv schema_{"DATABASE_SCHEMA", std::nullopt};
};

// The reference run on a default database is itself checked first, so a broken run cannot match a
// broken reference.
TEST_F(SessionSettingsTest, OtherDatabaseSettingsReadLikeTheDefaults) {
  testing::LogCapture logs;
  testing::TestDatabase plain;
  const std::string want = run_everything(plain);
  // The rows decoded as written: nothing failed and the reference is the real one.
  EXPECT_THAT(want, HasSubstr("claimed m1: created 2024-03-05T06:07:08.123456Z scheduled 2024-03-05T00:22:09.000000Z "
                              "started true payload {\"file_uuid\":\"v\"}\n"));
  EXPECT_THAT(want, HasSubstr("video fps 29.97002997002997 created 2024-03-05 06:07:08.5+00 "
                              "registered 2024-03-05 23:59:59+00\n"));
  EXPECT_THAT(want, HasSubstr("store-ASRX: ok\nRule 1: ok\n"));

  struct Case {
    const char* name;
    std::vector<std::string> settings;
  } const cases[] = {
      {"SQL dates, day first, low float precision, a minutes offset",
       {"DateStyle = 'SQL, DMY'", "extra_float_digits = 0", "TimeZone = 'Asia/Kathmandu'",
        "IntervalStyle = 'sql_standard'"}},
      {"German dates, fewest float digits, a negative minutes offset",
       {"DateStyle = 'German'", "extra_float_digits = -15", "TimeZone = 'America/St_Johns'",
        "IntervalStyle = 'iso_8601'"}},
      {"Postgres dates and a POSIX zone", {"DateStyle = 'Postgres, DMY'", "TimeZone = '<+0330>-03:30'"}},
      {"low float precision alone", {"extra_float_digits = 0"}},
      {"a minutes offset alone", {"TimeZone = 'Asia/Kathmandu'"}},
  };
  for (const Case& c : cases) {
    // Names the settings case in any failure inside the loop.
    SCOPED_TRACE(c.name);
    testing::TestDatabase other;
    std::string alter;
    // ALTER DATABASE SET stores defaults that Postgres applies to sessions opened on that database
    // afterwards.
    for (const std::string& s : c.settings) alter += fmt::format("ALTER DATABASE \"{}\" SET {};", other.name(), s);
    other.exec(alter);
    // Every line, including decoded times, fps and float bits, must match the default database's
    // run.
    EXPECT_EQ(run_everything(other), want);
  }
}

}  // namespace
}  // namespace orvantis::pipeline
