/*
 * Checks the pipeline writes of PostgresDb: status updates for monitor jobs and videos, replacing
 * one processor's raw pre-chunks for a video, and storing speaker detections in batches. Writes
 * made outside a transaction stop at the first failing row and keep the rows before it. A last
 * test loads the schema into a separate schema and checks that the lookup and each write tried
 * touch only that schema's tables while DATABASE_SCHEMA names it. The pre_chunks helper turns rows
 * into one string so they can be compared exactly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "core/db/postgres_db.h"
#include "support/scoped_env.h"
#include "support/test_db.h"

namespace orvantis::db {
namespace {

using Json = nlohmann::ordered_json;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class PipelineWritesTest : public ::testing::Test {
 protected:
  // The pre-chunk rows of a video and processor, one "frame|time|data|text" line each.
  std::string pre_chunks(const std::string& uuid, const std::string& processor) {
    // The fields come out as type, start frame, start time, data, text and end frame. concat_ws
    // would drop NULLs, so coalesce turns them into 'NULL' or '' to keep the positions; ordering
    // by id gives insertion order.
    return db_.scalar(
        "SELECT string_agg(concat_ws('|', chunk_type, start_frame, coalesce(start_time::text, "
        "'NULL'), coalesce(data::text, ''), coalesce(text_content, 'NULL'), coalesce(end_frame::text, 'NULL')), "
        "';' ORDER BY id) FROM pre_chunks WHERE file_uuid = $1 AND processor_type = $2",
        {pg::Param::text(uuid), pg::Param::text(processor)});
  }

  // Declared before db_, so the schema variable is unset while the test database is built and
  // restored after it is gone.
  testing::ScopedEnv schema_{"DATABASE_SCHEMA", std::nullopt};
  testing::TestDatabase db_;
};

TEST_F(PipelineWritesTest, StatusWrites) {
  db_.exec("INSERT INTO monitor_jobs (uuid, status) VALUES ('v', 'running')");
  db_.exec(
      "INSERT INTO videos (file_uuid, file_path, file_name, status, updated_at) "
      "VALUES ('v', '/p', 'n', 'queued', '2000-01-01 00:00:00+00')");
  const std::string job_id = db_.scalar("SELECT id FROM monitor_jobs");
  auto db = PostgresDb::from_pool(db_.pool());

  ASSERT_TRUE(db.update_job_status(std::stoi(job_id), MonitorJobStatus::kCompleted).ok());
  // An id with no row updates nothing and is still expected to succeed.
  EXPECT_TRUE(db.update_job_status(std::stoi(job_id) + 100, MonitorJobStatus::kFailed).ok());
  EXPECT_EQ(db_.scalar("SELECT status FROM monitor_jobs"), "completed");

  // The server's clock before the update; updated_at must not be earlier, so it was moved off its
  // year-2000 value.
  const std::string before = db_.scalar("SELECT now()::text");
  ASSERT_TRUE(db.update_video_status("v", VideoStatus::kCompleted).ok());
  // An unknown uuid updates nothing and still succeeds.
  EXPECT_TRUE(db.update_video_status("nobody", VideoStatus::kFailed).ok());
  EXPECT_EQ(db_.scalar("SELECT status FROM videos"), "completed");
  EXPECT_EQ(db_.scalar("SELECT updated_at >= $1::timestamptz FROM videos",
                       {pg::Param::text(before)}),
            "t");
}

TEST_F(PipelineWritesTest, RawBatchReplacesOneProcessorOfOneVideo) {
  db_.exec(
      "INSERT INTO pre_chunks (file_uuid, processor_type, start_frame, text_content) VALUES "
      "('v', 'asrx', 1, 'old1'), ('v', 'asrx', 2, 'old2'), ('v', 'ocr', 3, 'ocr'), "
      "('w', 'asrx', 4, 'other video')");
  auto db = PostgresDb::from_pool(db_.pool());
  // A missing start time is stored as NULL and NaN as NaN. A JSON null becomes the JSON text
  // "null", not SQL NULL. Every row gets type "raw" and a NULL end frame.
  const std::vector<RawPreChunkItem> items = {
      {10, 0.5, Json{{"t", "a"}}, "first"},
      {20, std::nullopt, Json::array({1, 2}), std::nullopt},
      {30, kNaN, Json(nullptr), "third"},
  };
  ASSERT_TRUE(db.store_raw_pre_chunks_batch("v", "asrx", items).ok());
  EXPECT_EQ(pre_chunks("v", "asrx"),
            "raw|10|0.5|{\"t\": \"a\"}|first|NULL;raw|20|NULL|[1, 2]|NULL|NULL;"
            "raw|30|NaN|null|third|NULL");
  EXPECT_EQ(pre_chunks("v", "ocr"), "raw|3|NULL||ocr|NULL");
  // The other processor's rows and the other video's rows are left alone.
  EXPECT_EQ(pre_chunks("w", "asrx"), "raw|4|NULL||other video|NULL");

  // An empty batch still removes v's asrx rows; the one left is w's.
  ASSERT_TRUE(db.store_raw_pre_chunks_batch("v", "asrx", {}).ok());  // still deletes
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM pre_chunks WHERE processor_type = 'asrx'"), "1");
  EXPECT_EQ(pre_chunks("v", "ocr"), "raw|3|NULL||ocr|NULL");
}

// Without a transaction, the rows before the failing one stay; the old rows of
// the processor are gone.
TEST_F(PipelineWritesTest, RawBatchStopsAtTheFirstFailure) {
  const struct {
    const char* name;
    RawPreChunkItem bad;
  } cases[] = {
      {"nul_byte_in_text", {3, 1.0, Json::object(), std::string("a\0b", 3)}},
      {"nul_byte_in_json", {3, 1.0, Json{{"k", std::string("a\0b", 3)}}, std::nullopt}},
      {"refused_by_server", {-1, 1.0, Json::object(), std::nullopt}},
  };
  // The check constraint makes the server refuse the item with frame -1.
  db_.exec("ALTER TABLE pre_chunks ADD CONSTRAINT frame_not_negative CHECK (start_frame >= 0)");
  auto db = PostgresDb::from_pool(db_.pool());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db_.exec("DELETE FROM pre_chunks");
    db_.exec("INSERT INTO pre_chunks (file_uuid, processor_type, text_content) VALUES "
             "('v', 'asrx', 'old')");
    const std::vector<RawPreChunkItem> items = {
        {1, 0.1, Json::object(), "one"}, {2, 0.2, Json::object(), "two"}, c.bad,
        {4, 0.4, Json::object(), "four"}, {5, 0.5, Json::object(), "five"}};
    EXPECT_FALSE(db.store_raw_pre_chunks_batch("v", "asrx", items).ok());
    // The old row is gone and "one" and "two" stay; the bad item stops the batch, so items 4 and 5
    // are never stored.
    EXPECT_EQ(db_.scalar("SELECT string_agg(text_content, ',' ORDER BY id) FROM pre_chunks"),
              "one,two");
  }
}

TEST_F(PipelineWritesTest, SpeakerBatchSkipsConflictsAndKeepsNonFiniteTimes) {
  auto db = PostgresDb::from_pool(db_.pool());
  // The third item repeats the first speaker and times with other text and is skipped on conflict,
  // as is the whole second call below.
  const std::vector<SpeakerDetectionItem> items = {
      {"S1", 0.0, 1.5, "hello", "c1", 0.75f},
      {"S2", kNaN, kInf, "odd times", std::nullopt, 0.1f},
      {"S1", 0.0, 1.5, "same turn again", "c9", 0.5f},
      {"S3", -kInf, 2.0, "", std::nullopt, 1.0f},
  };
  ASSERT_TRUE(db.store_speaker_detections_batch("v", items).ok());
  ASSERT_TRUE(db.store_speaker_detections_batch("v", items).ok());
  // The floats print as 0.75, 0.1 and 1; the empty text of S3 shows as an empty field.
  EXPECT_EQ(db_.scalar("SELECT string_agg(concat_ws('|', file_uuid, speaker_id, start_time, "
                       "end_time, text_content, coalesce(chunk_id, 'NULL'), confidence), ';' "
                       "ORDER BY id) FROM speaker_detections"),
            "v|S1|0|1.5|hello|c1|0.75;v|S2|NaN|Infinity|odd times|NULL|0.1;"
            "v|S3|-Infinity|2||NULL|1");

  // Without the unique constraint the same items are stored again.
  db_.exec("ALTER TABLE speaker_detections DROP CONSTRAINT speaker_detections_turn_key");
  ASSERT_TRUE(db.store_speaker_detections_batch("v", items).ok());
  // Three stored earlier plus all four items again gives 7.
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM speaker_detections"), "7");
}

TEST_F(PipelineWritesTest, SpeakerBatchStopsAtTheFirstFailure) {
  auto db = PostgresDb::from_pool(db_.pool());
  const std::vector<SpeakerDetectionItem> items = {
      {"S1", 0.0, 1.0, "one", std::nullopt, 1.0f},
      {std::string("S\0", 2), 1.0, 2.0, "two", std::nullopt, 1.0f},
      {"S3", 2.0, 3.0, "three", std::nullopt, 1.0f},
  };
  // The NUL byte in the second speaker id makes it fail, so only the first item is stored.
  EXPECT_FALSE(db.store_speaker_detections_batch("v", items).ok());
  EXPECT_EQ(db_.scalar("SELECT string_agg(text_content, ',') FROM speaker_detections"), "one");
}

// With DATABASE_SCHEMA set, every statement names the schema's tables, even on
// a pool whose connections have no search path.
TEST_F(PipelineWritesTest, StatementsNameTheConfiguredSchema) {
  // PIPELINE_SOURCE_DIR must be defined by the build for the schema file to be found.
  std::ifstream file(PIPELINE_SOURCE_DIR "/db/schema.sql");
  std::stringstream schema_sql;
  schema_sql << file.rdbuf();
  {
    auto conn = pg::Connection::connect(db_.url(), std::chrono::seconds(10));
    ASSERT_TRUE(conn.ok()) << conn.error().full();
    // The script runs on its own connection with the search path set, creating the tables in
    // media; the pool's connections never get that path.
    ASSERT_TRUE((*conn)->execute_script("CREATE SCHEMA media; SET search_path TO media;\n" +
                                        schema_sql.str())
                    .ok());
  }
  db_.exec("INSERT INTO media.videos (file_uuid, file_path, file_name, status) "
           "VALUES ('v', '/p', 'n', 'queued')");
  db_.exec("INSERT INTO media.monitor_jobs (id, uuid) VALUES (7, 'v')");

  // Held in an optional so the variable can be unset early, before the results are read.
  std::optional<testing::ScopedEnv> media(std::in_place, "DATABASE_SCHEMA", "media");
  auto db = PostgresDb::from_pool(db_.pool());
  auto video = db.get_video_by_uuid("v");
  const std::vector<RawPreChunkItem> raw = {{1, 0.1, Json::object(), "raw"}};
  const std::vector<SpeakerDetectionItem> speakers = {{"S1", 0.0, 1.0, "spk", std::nullopt, 1.0f}};
  const chunk::Chunk chunk("v", "0", chunk::ChunkType::kSentence, 30, 0, 30, 1, Json::object());
  // Every write runs while DATABASE_SCHEMA is media; the statuses are only checked after the
  // reset.
  const Status writes[] = {
      db.update_job_status(7, MonitorJobStatus::kCompleted),
      db.update_video_status("v", VideoStatus::kCompleted),
      db.store_raw_pre_chunks_batch("v", "asrx", raw),
      db.store_speaker_detections_batch("v", speakers),
      db.store_chunk(chunk),
      db.store_vector("0", {1.0f}, "v"),
  };
  media.reset();

  ASSERT_TRUE(video.ok()) << video.error().full();
  // The video was found, so the lookup also read media.videos.
  EXPECT_TRUE(video->has_value());
  for (const Status& w : writes) EXPECT_TRUE(w.ok()) << w.error().full();
  EXPECT_EQ(db_.scalar("SELECT status FROM media.monitor_jobs"), "completed");
  EXPECT_EQ(db_.scalar("SELECT status FROM media.videos"), "completed");
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM media.pre_chunks"), "1");
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM media.speaker_detections"), "1");
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM media.chunk WHERE embedding IS NOT NULL"), "1");
  // The public tables of the same names receive nothing.
  EXPECT_EQ(db_.scalar("SELECT (SELECT count(*) FROM public.pre_chunks) + "
                       "(SELECT count(*) FROM public.speaker_detections) + "
                       "(SELECT count(*) FROM public.chunk)"),
            "0");
}

}  // namespace
}  // namespace orvantis::db
