// The reference schema: the vector column type, reloading, loading into another
// schema, the conflict keys the inserts rely on, and the claim index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/pg/param.h"
#include "support/test_db.h"

namespace orvantis {
namespace {

using pg::Param;
using testing::TestDatabase;

// One text form of a vector, and whether the ::vector cast should take it.
struct VectorCase {
  const char* name;
  const char* text;
  bool accepted;
};

// pgvector's text form, and what pgvector refuses.
const VectorCase kVectorCases[] = {
    {"plain", "[1,2.5,-3]", true},
    {"blanks_and_exponents", " [ 1 , 2.5e3 ,-3E-2 ] ", true},
    {"signs_and_bare_points", "[+1,.5,1.]", true},
    {"largest_float", "[3.4028235e38]", true},
    {"empty", "[]", false},
    {"trailing_comma", "[1,]", false},
    {"word", "[a]", false},
    {"nan", "[NaN]", false},
    {"infinity", "[inf]", false},
    {"null_element", "[1,null]", false},
    {"beyond_float", "[1e39]", false},
    {"beyond_double", "[1e400]", false},
    {"no_brackets", "1,2", false},
    {"text_after", "[1]x", false},
    {"nested", "[[1]]", false},
    {"braces", "{1}", false},
    {"missing_comma", "[1 2]", false},
    {"bare_exponent", "[1e]", false},
};

TEST(SchemaTest, VectorCastAcceptsWhatPgvectorAccepts) {
  TestDatabase db;
  auto pool = db.pool();
  ASSERT_NE(pool, nullptr);
  // The text goes in as a parameter, and a refused text makes execute fail, so rows.ok() stands
  // for acceptance.
  for (const auto& c : kVectorCases) {
    SCOPED_TRACE(c.name);
    auto rows = pool->execute("SELECT $1::vector IS NOT NULL", {Param::text(c.text)});
    // A wrongly refused case shows the database's full error.
    EXPECT_EQ(rows.ok(), c.accepted) << (rows.ok() ? "accepted" : rows.error().full());
  }
}

TEST(SchemaTest, EmbeddingRoundTripsAndNullStaysNull) {
  TestDatabase db;
  // Two rows share file_uuid 'v', and only chunk '0' gets an embedding below.
  db.exec(
      "INSERT INTO chunk (file_uuid, chunk_id, chunk_type) VALUES ('v', '0', 'sentence'), "
      "('v', '1', 'sentence')");
  db.exec("UPDATE chunk SET embedding = $1::vector WHERE chunk_id = $2 AND file_uuid = $3",
          {Param::text("[0.5,-1,2.25]"), Param::text("0"), Param::text("v")});
  // The values are exact in 32-bit floats, so the text comes back unchanged.
  EXPECT_EQ(db.scalar("SELECT embedding::text FROM chunk WHERE chunk_id = '0'"), "[0.5,-1,2.25]");
  // Lists every chunk whose embedding is NULL: only the row never updated.
  EXPECT_EQ(db.scalar("SELECT string_agg(chunk_id, ',') FROM chunk WHERE embedding IS NULL"), "1");
}

TEST(SchemaTest, LoadsAgainAndIntoAnotherSchema) {
  TestDatabase db;
  // Runs the schema SQL a second time over the already loaded public schema, which must not fail.
  db.exec(testing::schema_sql());
  db.load_schema_into("media");
  // A second load into the same schema must also succeed.
  db.load_schema_into("media");
  for (const char* table : {"command_queue", "queue_routes", "command_execution_log", "videos",
                            "monitor_jobs", "pre_chunks", "speaker_detections", "chunk",
                            "trace_profiles"}) {
    SCOPED_TRACE(table);
    // to_regclass gives NULL for a missing name, and the true result reads back as "t".
    EXPECT_EQ(db.scalar("SELECT to_regclass($1) IS NOT NULL",
                        {Param::text(std::string("media.") + table)}),
              "t");
  }
  // As a store connection of that schema sees it.
  db.exec(
      "SET search_path TO media, public;"
      "INSERT INTO chunk (file_uuid, chunk_id, chunk_type, embedding) "
      "VALUES ('v', '0', 'sentence', '[1,2]'::vector);"
      "RESET search_path");
  EXPECT_EQ(db.scalar("SELECT embedding::text FROM media.chunk"), "[1,2]");
  // An empty public.chunk shows that the insert above went to media only.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM public.chunk"), "0");
}

// An insert with ON CONFLICT DO NOTHING, and the table to count afterwards.
struct ConflictCase {
  const char* name;
  const char* insert;
  const char* table;
};

// Storing the same row twice keeps one.
const ConflictCase kConflictCases[] = {
    {"chunk",
     "INSERT INTO chunk (file_uuid, chunk_id, chunk_type, start_frame, end_frame, start_time, "
     "end_time, text_content, content, fps) VALUES ('v', '0', 'sentence', 0, 30, 0, 1, 'hi', "
     "'{}', 30) ON CONFLICT DO NOTHING",
     "chunk"},
    {"speaker_detection",
     "INSERT INTO speaker_detections (file_uuid, speaker_id, start_time, end_time, text_content, "
     "chunk_id, confidence) VALUES ('v', 'S1', 0.5, 1.5, 'hi', NULL, 0) ON CONFLICT DO NOTHING",
     "speaker_detections"},
};

TEST(SchemaTest, RepeatedInsertsAreSkipped) {
  TestDatabase db;
  for (const auto& c : kConflictCases) {
    SCOPED_TRACE(c.name);
    // The second run is skipped only if a unique key covers the inserted row, which leaves a count
    // of 1.
    db.exec(c.insert);
    db.exec(c.insert);
    EXPECT_EQ(db.scalar(std::string("SELECT count(*) FROM ") + c.table), "1");
  }
}

TEST(SchemaTest, ClaimUsesThePendingIndexAmongManyFinishedRows) {
  TestDatabase db;
  // Seeds 100000 finished rows (even g completed, odd g failed) and 10 pending ones with priority
  // g % 3. ANALYZE lets the planner see that pending rows are rare.
  db.exec(
      "INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, value, "
      "priority, status, created_at) "
      "SELECT 'done-' || g, 'pipeline.commands', 'internal', 'internal', '{}', 2, "
      "CASE WHEN g % 2 = 0 THEN 'completed' ELSE 'failed' END, now() - g * interval '1 second' "
      "FROM generate_series(1, 100000) g;"
      "INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, value, "
      "priority) SELECT 'new-' || g, 'pipeline.commands', 'internal', 'internal', '{}', g % 3 "
      "FROM generate_series(1, 10) g;"
      "ANALYZE command_queue");
  // EXPLAIN of the claim update, with the same $1..$5 parameters the claim passes.
  pg::Rows plan = db.exec(
      "EXPLAIN UPDATE command_queue SET status = 'processing', consumer_group = $1, "
      "consumer_id = $2, processing_started_at = NOW(), "
      "timeout_at = NOW() + ($5::bigint * INTERVAL '1 second') "
      "WHERE message_id IN ( SELECT message_id FROM command_queue WHERE queue_name = $3 "
      "AND status = 'pending' AND (scheduled_at IS NULL OR scheduled_at <= NOW()) "
      "ORDER BY priority ASC, created_at ASC LIMIT $4 FOR UPDATE SKIP LOCKED ) "
      "RETURNING message_id",
      {Param::text("pipeline_workers"), Param::text("w"), Param::text("pipeline.commands"),
       Param::int8(5), Param::int8(3600)});
  std::string text;
  // Each plan row holds one line of plan text in its first column.
  for (int i = 0; i < plan.size(); ++i) text += *plan[i].get<std::string>(0) + "\n";
  EXPECT_NE(text.find("command_queue_claim_idx"), std::string::npos) << text;
  // Neither table access may be a sequential scan.
  EXPECT_EQ(text.find("Seq Scan"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvantis
