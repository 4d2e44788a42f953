/*
 * Tests reindex_embeddings, which reads a video's chunks with stored embeddings from a test
 * Postgres and sends each one as a point to a fake Qdrant HTTP server. The fixture seeds chunks
 * through SQL, captures stdout and stderr log lines, and decodes every request the server
 * received. The tests cover progress lines, the exact vector and payload sent, and that Postgres
 * is left unchanged. They also cover a chunk that fails to parse or upload being logged and
 * skipped while the step still succeeds, and a NULL column failing the step before anything is
 * sent.
 */
#include "core/pipeline/reindex.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/test_db.h"

namespace orvantis::pipeline {
namespace {

using orvantis::testing::FakeHttpServer;
using orvantis::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kVideo = "vid-1";

class ReindexTest : public ::testing::Test {
 protected:
  // Chunks "c1".."c{n}" of kVideo, of three types, each with the stored vector [i,0.5].
  void add_embedded(int n) {
    // Chunk i gets type index i % 3 + 1, so c1 is 'ocr', c2 'moment' and c3 'sentence'. It also
    // gets frames i*10 to i*10+9 and times i*0.5 to i*0.5+0.25. In fmt, '{{}}' becomes the JSON
    // '{}'.
    tdb_.exec(fmt::format(
        "INSERT INTO chunk (file_uuid, chunk_id, chunk_type, start_frame, end_frame, start_time, end_time, "
        "text_content, content, embedding) SELECT '{}', 'c' || i, (ARRAY['sentence', 'ocr', 'moment'])[i % 3 + 1], "
        "i * 10, i * 10 + 9, i * 0.5, i * 0.5 + 0.25, 'text ' || i, '{{}}', '[' || i || ',0.5]' "
        "FROM generate_series(1, {}) AS i",
        kVideo, n));
  }
  Status run() { return reindex_embeddings(db_, qdrant_, kVideo); }
  // Every column of every chunk, to show that a run changed nothing.
  std::string snapshot() { return tdb_.scalar("SELECT md5(string_agg(chunk::text, '|' ORDER BY id)) FROM chunk"); }
  std::vector<nlohmann::ordered_json> points() {
    std::vector<nlohmann::ordered_json> out;
    // Takes the first point of each request body, in the order the requests arrived.
    for (const auto& r : qdrant_server_.requests()) out.push_back(nlohmann::ordered_json::parse(r.body)["points"][0]);
    return out;
  }
  std::vector<std::string> out() const { return logs_.printed(log::Stream::kOut); }
  std::vector<std::string> err() const { return logs_.printed(log::Stream::kErr); }

  orvantis::testing::TestDatabase tdb_;
  // Members initialise in declaration order, so tdb_ and qdrant_server_ exist before the clients
  // built from them.
  db::PostgresDb db_ = db::PostgresDb::from_pool(tdb_.pool());
  FakeHttpServer qdrant_server_;
  db::QdrantDb qdrant_{qdrant_server_.url(), std::nullopt, "col"};
  LogCapture logs_;
};

// The 'bare' row has no embedding and is not counted, which is why the totals are 120 and not 121.
// Progress is printed after every 50 chunks.
TEST_F(ReindexTest, PushesEveryStoredVectorAgainWithoutWritingToPostgres) {
  add_embedded(120);
  tdb_.exec("UPDATE chunk SET text_content = '' WHERE chunk_id = 'c2'");
  tdb_.exec(fmt::format("INSERT INTO chunk (file_uuid, chunk_id, chunk_type, start_frame, end_frame, start_time, "
                        "end_time, text_content, content) VALUES ('{}', 'bare', 'sentence', 0, 1, 0, 1, 'x', '{{}}')",
                        kVideo));
  const std::string before = snapshot();

  ASSERT_TRUE(run().ok());
  EXPECT_THAT(out(), ElementsAre("Reindexed 50/120 chunks for vid-1", "Reindexed 100/120 chunks for vid-1",
                                 "Reindex complete: 120/120 embeddings pushed to Qdrant for vid-1"));
  EXPECT_TRUE(err().empty());
  EXPECT_EQ(snapshot(), before);

  const auto sent = points();
  ASSERT_EQ(sent.size(), 120u);
  // The stored text '[1,0.5]' is sent as that vector. Chunk c1 is 'ocr' with frames 10-19 and
  // times 0.5-0.75.
  EXPECT_EQ(sent[0]["vector"].dump(), "[1,0.5]");
  EXPECT_EQ(sent[0]["payload"].dump(),
            R"({"file_uuid":"vid-1","chunk_id":"c1","chunk_type":"ocr","start_frame":10,"end_frame":19,)"
            R"("start_time":0.5,"end_time":0.75,"text":"text 1"})");
  // An empty text leaves `text` out of the payload; the type is the chunk's own.
  EXPECT_EQ(sent[1]["payload"].dump(),
            R"({"file_uuid":"vid-1","chunk_id":"c2","chunk_type":"moment","start_frame":20,"end_frame":29,)"
            R"("start_time":1.0,"end_time":1.25})");
  EXPECT_EQ(sent[119]["payload"]["chunk_id"], "c120");
}

TEST_F(ReindexTest, StoredTextThatDoesNotParseIsReportedAndSkipped) {
  // A plain text column holds what a vector column never would.
  tdb_.exec("ALTER TABLE chunk DROP COLUMN embedding; ALTER TABLE chunk ADD COLUMN embedding text");
  add_embedded(3);
  tdb_.exec("UPDATE chunk SET embedding = '[1,\"a\"]' WHERE chunk_id = 'c2'");

  ASSERT_TRUE(run().ok());
  EXPECT_THAT(err(), ElementsAre(HasSubstr("Failed to parse embedding for c2: invalid type: string \"a\"")));
  EXPECT_THAT(out(), ElementsAre("Reindex complete: 2/3 embeddings pushed to Qdrant for vid-1"));
  ASSERT_EQ(points().size(), 2u);
  // The second point sent is c3, because c2 was skipped.
  EXPECT_EQ(points()[1]["payload"]["chunk_id"], "c3");
}

TEST_F(ReindexTest, UnreachableQdrantFailsEveryChunkButNotTheStep) {
  add_embedded(2);
  // The server is destroyed when its block ends, so the client points at an address nothing serves
  // any more.
  std::optional<db::QdrantDb> nowhere;
  {
    FakeHttpServer gone;
    nowhere.emplace(gone.url(), std::nullopt, "col");
  }
  // Upload failures are logged for each chunk, but the step still reports success.
  ASSERT_TRUE(reindex_embeddings(db_, *nowhere, kVideo).ok());
  EXPECT_THAT(err(), ElementsAre("Qdrant upsert failed for c1: Failed to send upsert request to Qdrant",
                                 "Qdrant upsert failed for c2: Failed to send upsert request to Qdrant"));
  EXPECT_THAT(out(), ElementsAre("Reindex complete: 0/2 embeddings pushed to Qdrant for vid-1"));
}

TEST_F(ReindexTest, NothingStoredOrANullColumn) {
  // With no rows, only the "nothing to reindex" line is printed.
  ASSERT_TRUE(run().ok());
  EXPECT_THAT(out(), ElementsAre("No chunks with embeddings to reindex for vid-1"));

  add_embedded(3);
  // A NULL end_time makes reading the rows fail. Nothing is sent, and only the first run's line is
  // in stdout.
  tdb_.exec("UPDATE chunk SET end_time = NULL WHERE chunk_id = 'c3'");
  Status s = run();
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().full(), HasSubstr("null"));
  EXPECT_TRUE(qdrant_server_.requests().empty());
  EXPECT_EQ(out().size(), 1u);
}

}  // namespace
}  // namespace orvantis::pipeline
