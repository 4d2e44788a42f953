/*
 * Exercises PostgresDb::get_video_by_uuid against a live test database. Each VideoLookupTest
 * writes a videos row through insert_video and reads it back through a store built with from_pool.
 * The tests fix how columns decode (exact values, NULL flags as false, optionals left empty), and
 * show that a found record is cached per store and shared by copies while a miss is not. They also
 * show that update_video_status leaves the cached record as it was. VideoRowDecodingTest reshapes
 * the table one column at a time to show which nulls and types fail a lookup, and the last two
 * tests pin the stored string forms of VideoStatus and MonitorJobStatus.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "core/db/postgres_db.h"
#include "support/scoped_env.h"
#include "support/test_db.h"

namespace orvantis::db {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

// Members are built in declaration order, so schema_ unsets DATABASE_SCHEMA before db_ is created.
// Members are destroyed in reverse order, so the variable stays unset until after db_ is torn
// down.
class VideoLookupTest : public ::testing::Test {
 protected:
  // Inserts one row under uuid with a fixed path, name and a duration of 12.5. extra_columns and
  // extra_values are pasted into the SQL as they stand, so each must start with a comma and the
  // two lists must match in count and order. Only uuid travels as a bound parameter.
  void insert_video(const std::string& uuid, const std::string& extra_columns = "",
                    const std::string& extra_values = "") {
    db_.exec("INSERT INTO videos (file_uuid, file_path, file_name, duration" + extra_columns +
                 ") VALUES ($1, '/v/a.mp4', 'a.mp4', 12.5" + extra_values + ")",
             {pg::Param::text(uuid)});
  }

  testing::ScopedEnv schema_{"DATABASE_SCHEMA", std::nullopt};
  testing::TestDatabase db_;
};

TEST_F(VideoLookupTest, ReadsEveryColumn) {
  // Fills every optional column. user_id 9000000000 lies beyond the 32-bit range and created_at
  // carries microseconds, so the decoder must read 64-bit integers and keep fractional seconds.
  insert_video("v1",
               ", file_type, width, height, fps, probe_json, fs_video, fs_json, psql_chunk, "
               "pobject_chunk, mobject_chunk, pvector_chunk, qvector_chunk, status, "
               "processing_status, birth_registration, user_id, job_id, created_at, "
               "registration_time, total_frames, parent_uuid, proxy_path, audio_track",
               ", 'mp4', 1920, 1080, 29.97, '{\"a\":1}', true, true, true, true, true, true, "
               "true, 'completed', '{\"s\":2}', '{\"b\":3}', 9000000000, 42, "
               "'2026-01-02 12:04:05.123456+00', '2026-01-02 12:04:06+00', 3000, 'parent', "
               "'/p.mp4', 'eng'");
  auto db = PostgresDb::from_pool(db_.pool());
  auto found = db.get_video_by_uuid("v1");
  // ok() fails on a query or decode error, and has_value() on the inner optional says whether a
  // row matched. Both must hold before the double dereference below.
  ASSERT_TRUE(found.ok()) << found.error().full();
  ASSERT_TRUE(found->has_value());
  const VideoRecord& v = **found;
  EXPECT_GT(v.id, 0);
  EXPECT_EQ(v.file_uuid, "v1");
  EXPECT_EQ(v.file_path, "/v/a.mp4");
  EXPECT_EQ(v.file_name, "a.mp4");
  EXPECT_EQ(v.file_type, "mp4");
  EXPECT_DOUBLE_EQ(v.duration, 12.5);
  EXPECT_EQ(v.width, 1920);
  EXPECT_EQ(v.height, 1080);
  EXPECT_DOUBLE_EQ(v.fps, 29.97);
  // JSON columns come back parsed and are compared as ordered_json objects, not as text.
  EXPECT_EQ(v.probe_json, (Json{{"a", 1}}));
  EXPECT_TRUE(v.fs_video && v.fs_json && v.psql_chunk && v.pobject_chunk && v.mobject_chunk &&
              v.pvector_chunk && v.qvector_chunk);
  EXPECT_EQ(v.status, VideoStatus::kCompleted);
  EXPECT_EQ(v.processing_status, (Json{{"s", 2}}));
  EXPECT_EQ(v.birth_registration, (Json{{"b", 3}}));
  EXPECT_EQ(v.user_id, 9000000000);
  EXPECT_EQ(v.job_id, 42);
  // Checked by substring because the exact text form of the timestamp is not pinned. Only the date
  // and the six fractional digits must survive.
  EXPECT_THAT(v.created_at, HasSubstr("2026-01-02"));
  EXPECT_THAT(v.created_at, HasSubstr(":05.123456"));
  ASSERT_TRUE(v.registration_time.has_value());
  EXPECT_THAT(*v.registration_time, HasSubstr("2026-01-02"));
  EXPECT_EQ(v.total_frames, 3000);
  EXPECT_EQ(v.parent_uuid, "parent");
  EXPECT_EQ(v.proxy_path, "/p.mp4");
  EXPECT_EQ(v.audio_track, "eng");
}

TEST_F(VideoLookupTest, NullableColumnsTakeDefaultsOrStayAbsent) {
  // Writes explicit NULL into the seven flag columns and a status text that from_db_str does not
  // accept. Width, height, fps, total_frames and the optional columns are left out.
  insert_video("v1",
               ", fs_video, fs_json, psql_chunk, pobject_chunk, mobject_chunk, pvector_chunk, "
               "qvector_chunk, status",
               ", NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'archived'");
  auto found = PostgresDb::from_pool(db_.pool()).get_video_by_uuid("v1");
  ASSERT_TRUE(found.ok()) << found.error().full();
  ASSERT_TRUE(found->has_value());
  const VideoRecord& v = **found;
  // Numeric columns that were not written read back as zero.
  EXPECT_EQ(v.width, 0);
  EXPECT_EQ(v.height, 0);
  EXPECT_EQ(v.fps, 0.0);
  EXPECT_EQ(v.total_frames, 0);
  // NULL flags decode as false.
  EXPECT_FALSE(v.fs_video || v.fs_json || v.psql_chunk || v.pobject_chunk || v.mobject_chunk ||
               v.pvector_chunk || v.qvector_chunk);
  // An unrecognised status text gives kPending instead of an error. A NULL status, by contrast,
  // fails the lookup in VideoRowDecodingTest.
  EXPECT_EQ(v.status, VideoStatus::kPending);
  // These optionals stay empty instead of taking a default.
  EXPECT_FALSE(v.job_id.has_value());
  EXPECT_FALSE(v.user_id.has_value());
  EXPECT_FALSE(v.file_type.has_value());
  EXPECT_FALSE(v.probe_json.has_value());
  EXPECT_FALSE(v.registration_time.has_value());
  EXPECT_FALSE(v.audio_track.has_value());
}

// The cache belongs to one store. A hit survives deletion of the row, copies see it, and a fresh
// store does not. A miss stores nothing, so a row inserted later is found by the same store.
TEST_F(VideoLookupTest, FoundRecordIsCachedAndAMissIsNot) {
  insert_video("cached");
  auto db = PostgresDb::from_pool(db_.pool());

  auto first = db.get_video_by_uuid("cached");
  ASSERT_TRUE(first.ok() && first->has_value());
  // Empties the table, so any later hit must come from the cache.
  db_.exec("DELETE FROM videos");

  auto again = db.get_video_by_uuid("cached");  // served from the cache
  ASSERT_TRUE(again.ok() && again->has_value());
  // The same id shows this is the record read the first time.
  EXPECT_EQ((*again)->id, (*first)->id);
  auto copy = db;  // copies share the cache
  EXPECT_TRUE(copy.get_video_by_uuid("cached")->has_value());

  auto other = PostgresDb::from_pool(db_.pool());  // a new store queries again
  auto gone = other.get_video_by_uuid("cached");
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());

  // "late" is absent here. Because misses are not cached, the insert below is visible to this same
  // store on the next lookup.
  auto miss = db.get_video_by_uuid("late");
  ASSERT_TRUE(miss.ok());
  EXPECT_FALSE(miss->has_value());
  insert_video("late");
  auto hit = db.get_video_by_uuid("late");
  ASSERT_TRUE(hit.ok());
  EXPECT_TRUE(hit->has_value());
}

// The status write reaches the table but not the store's cache. get_video_by_uuid keeps returning
// kQueued while the row itself says completed.
TEST_F(VideoLookupTest, StatusWriteLeavesTheCachedRecord) {
  insert_video("v1", ", status", ", 'queued'");
  auto db = PostgresDb::from_pool(db_.pool());
  ASSERT_EQ((*db.get_video_by_uuid("v1"))->status, VideoStatus::kQueued);
  ASSERT_TRUE(db.update_video_status("v1", VideoStatus::kCompleted).ok());
  EXPECT_EQ((*db.get_video_by_uuid("v1"))->status, VideoStatus::kQueued);
  // scalar reads the column directly, bypassing the store.
  EXPECT_EQ(db_.scalar("SELECT status FROM videos"), "completed");
}

// A row that does not decode fails the lookup with an error naming the column;
// other database types that decode to the same value are accepted.
TEST(VideoRowDecodingTest, NullsAndTypes) {
  // Each case reshapes the table with alter, inserts a minimal row, and then sets the value under
  // test with update. "SELECT 1" is used where the alter alone sets up the case.
  const struct {
    const char* name;
    const char* alter;  // run before the row is inserted
    const char* update;
    const char* error_names;  // nullptr: the lookup succeeds
  } cases[] = {
      {"null_duration", "ALTER TABLE videos ALTER COLUMN duration DROP NOT NULL",
       "UPDATE videos SET duration = NULL", "duration"},
      {"null_created_at", "ALTER TABLE videos ALTER COLUMN created_at DROP NOT NULL",
       "UPDATE videos SET created_at = NULL", "created_at"},
      {"null_status", "ALTER TABLE videos ALTER COLUMN status DROP NOT NULL",
       "UPDATE videos SET status = NULL", "status"},
      {"null_file_path", "ALTER TABLE videos ALTER COLUMN file_path DROP NOT NULL",
       "UPDATE videos SET file_path = NULL", "file_path"},
      {"bigint_width", "ALTER TABLE videos ALTER COLUMN width TYPE bigint",
       "UPDATE videos SET width = 640", "width"},
      {"real_duration", "ALTER TABLE videos ALTER COLUMN duration TYPE real", "SELECT 1",
       "duration"},
      {"integer_user_id", "ALTER TABLE videos ALTER COLUMN user_id TYPE integer",
       "UPDATE videos SET user_id = 5", "user_id"},
      {"text_job_id", "ALTER TABLE videos ALTER COLUMN job_id TYPE text",
       "UPDATE videos SET job_id = '5'", "job_id"},
      {"text_probe_json", "ALTER TABLE videos ALTER COLUMN probe_json TYPE text",
       "UPDATE videos SET probe_json = '{}'", "probe_json"},
      {"missing_column", "ALTER TABLE videos DROP COLUMN audio_track", "SELECT 1",
       "audio_track"},
      {"varchar_status", "ALTER TABLE videos ALTER COLUMN status TYPE varchar(20)", "SELECT 1",
       nullptr},
      {"json_probe_json", "ALTER TABLE videos ALTER COLUMN probe_json TYPE json",
       "UPDATE videos SET probe_json = '{\"a\":1}'", nullptr},
  };
  // Unset once for the whole loop, so every fresh database uses unqualified table names.
  testing::ScopedEnv schema("DATABASE_SCHEMA", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database per case keeps one case's ALTER from reaching the next.
    testing::TestDatabase tdb;
    tdb.exec(c.alter);
    // Only the three text columns are given. The rest take the table's defaults until update
    // overrides the column under test.
    tdb.exec("INSERT INTO videos (file_uuid, file_path, file_name) VALUES ('v', '/p', 'n')");
    tdb.exec(c.update);
    auto db = PostgresDb::from_pool(tdb.pool());
    auto found = db.get_video_by_uuid("v");
    if (c.error_names == nullptr) {
      ASSERT_TRUE(found.ok()) << found.error().full();
      EXPECT_TRUE(found->has_value());
      continue;
    }
    // The error must name the column. For example, bigint_width fails naming width even though its
    // value, 640, would fit. A narrower integer user_id and a real duration are refused too, while
    // varchar status and json probe_json decode.
    ASSERT_FALSE(found.ok());
    EXPECT_THAT(found.error().full(), HasSubstr(c.error_names));
    // Nothing was cached: the next lookup queries, and fails, again.
    EXPECT_FALSE(db.get_video_by_uuid("v").ok());
  }
}

// Exactly the seven lower-case names are accepted. A different case, a trailing space, an unknown
// word or an empty string gives nullopt. For each accepted text, as_str returns that same text, so
// the mapping round-trips.
TEST(VideoStatusTest, FromDbStr) {
  const struct {
    const char* text;
    std::optional<VideoStatus> want;
  } cases[] = {
      {"unregistered", VideoStatus::kUnregistered},
      {"registered", VideoStatus::kRegistered},
      {"pending", VideoStatus::kPending},
      {"queued", VideoStatus::kQueued},
      {"scanning", VideoStatus::kScanning},
      {"completed", VideoStatus::kCompleted},
      {"failed", VideoStatus::kFailed},
      {"Completed", std::nullopt},
      {"archived", std::nullopt},
      {"completed ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = VideoStatus::from_db_str(c.text);
    EXPECT_EQ(got, c.want) << '"' << c.text << '"';
    if (got) {
      EXPECT_EQ(got->as_str(), c.text);
    }
  }
}

// Each of the five MonitorJobStatus values is written in lower case.
TEST(MonitorJobStatusTest, StoredLowerCase) {
  EXPECT_EQ(MonitorJobStatus(MonitorJobStatus::kPending).as_str(), "pending");
  EXPECT_EQ(MonitorJobStatus(MonitorJobStatus::kRunning).as_str(), "running");
  EXPECT_EQ(MonitorJobStatus(MonitorJobStatus::kCompleted).as_str(), "completed");
  EXPECT_EQ(MonitorJobStatus(MonitorJobStatus::kFailed).as_str(), "failed");
  EXPECT_EQ(MonitorJobStatus(MonitorJobStatus::kCancelled).as_str(), "cancelled");
}

}  // namespace
}  // namespace orvantis::db
