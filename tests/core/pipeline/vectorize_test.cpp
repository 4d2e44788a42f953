/*
 * Tests for vectorize_chunks. It selects one video's sentence chunks that have non-empty text and
 * no stored embedding, and embeds each text with a "search_document: " prefix. It then writes the
 * vector to the chunk row and upserts a Qdrant point with the chunk's fields as payload. Per-chunk
 * failures are printed to stderr and skipped while the step still succeeds, and the next run picks
 * those chunks up again. A NULL in a needed column fails the whole step before any request. The
 * fixture wires a test database, a fake Qdrant server, a fake embedding server and a log capture
 * together.
 */
#include "core/pipeline/vectorize.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_embed_server.h"
#include "support/log_capture.h"
#include "support/test_db.h"

namespace orvantis::pipeline {
namespace {

using orvantis::testing::FakeEmbedServer;
using orvantis::testing::FakeHttpServer;
using orvantis::testing::FakeResponse;
using orvantis::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using namespace std::chrono_literals;

constexpr const char* kVideo = "vid-1";

class VectorizeTest : public ::testing::Test {
 protected:
  // Sentence chunks "c1".."c{n}" of kVideo with the text "text {i}".
  void add_sentences(int n) {
    // Chunk i gets frames 10i to 10i+9 and times 0.5i to 0.5i+0.25. For i = 7 that is 70, 79, 3.5
    // and 3.75, the numbers in the payload checked below. The doubled braces are fmt escapes for
    // the JSON '{}' content.
    tdb_.exec(fmt::format(
        "INSERT INTO chunk (file_uuid, chunk_id, chunk_type, start_frame, end_frame, start_time, end_time, "
        "text_content, content, fps) SELECT '{}', 'c' || i, 'sentence', i * 10, i * 10 + 9, i * 0.5, i * 0.5 + 0.25, "
        "'text ' || i, '{{}}', 20 FROM generate_series(1, {}) AS i",
        kVideo, n));
  }
  Status run() { return vectorize_chunks(db_, qdrant_, embedder_, kVideo); }

  // The chunk ids that have an embedding, in id order.
  std::string embedded() {
    // coalesce makes "no embeddings" compare as "" instead of a NULL result.
    return tdb_.scalar("SELECT coalesce(string_agg(chunk_id, ',' ORDER BY id), '') FROM chunk WHERE embedding IS NOT NULL");
  }
  // The chunk id of each upsert that reached the Qdrant fake.
  std::vector<std::string> upserted() {
    std::vector<std::string> ids;
    for (const auto& r : qdrant_server_.requests()) {
      // Each recorded request carries exactly one point, so the first point's payload identifies
      // the chunk.
      ids.push_back(nlohmann::json::parse(r.body)["points"][0]["payload"]["chunk_id"]);
    }
    return ids;
  }
  std::vector<std::string> out() const { return logs_.printed(log::Stream::kOut); }
  std::vector<std::string> err() const { return logs_.printed(log::Stream::kErr); }

  orvantis::testing::TestDatabase tdb_;
  db::PostgresDb db_ = db::PostgresDb::from_pool(tdb_.pool());
  FakeHttpServer qdrant_server_;
  db::QdrantDb qdrant_{qdrant_server_.url(), std::nullopt, "col"};
  FakeEmbedServer embed_server_;
  embedding::Embedder embedder_{kEmbeddingModel, embed_server_.url()};
  LogCapture logs_;
};

TEST_F(VectorizeTest, EmbedsStoresAndUpsertsEverySelectedSentence) {
  // 120 chunks cross the progress interval twice, at 50 and at 100.
  add_sentences(120);
  // Never selected: another type, empty or NULL text, already embedded, another video.
  tdb_.exec(fmt::format(
      "INSERT INTO chunk (file_uuid, chunk_id, chunk_type, start_frame, end_frame, start_time, end_time, "
      "text_content, content, embedding) VALUES "
      "('{0}', 'ocr', 'ocr', 0, 1, 0, 0.1, 'caption', '{{}}', NULL), "
      "('{0}', 'empty', 'sentence', 0, 1, 0, 0.1, '', '{{}}', NULL), "
      "('{0}', 'null-text', 'sentence', 0, 1, 0, 0.1, NULL, '{{}}', NULL), "
      "('{0}', 'done', 'sentence', 0, 1, 0, 0.1, 'old', '{{}}', '[9]'), "
      "('other', 'c1', 'sentence', 0, 1, 0, 0.1, 'elsewhere', '{{}}', NULL)",
      kVideo));

  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(err().empty());
  EXPECT_THAT(out(), ElementsAre("Vectorized 50/120 chunks for vid-1", "Vectorized 100/120 chunks for vid-1",
                                         "Vectorization complete: 120/120 vectors for vid-1"));
  EXPECT_EQ(tdb_.scalar("SELECT count(*) FROM chunk WHERE file_uuid = 'vid-1' AND chunk_type = 'sentence' "
                        "AND chunk_id LIKE 'c%' AND embedding IS NOT NULL"),
            "120");
  // 121 is the 120 new vectors plus the preset "done" row, which keeps its original vector.
  EXPECT_EQ(tdb_.scalar("SELECT count(*) FROM chunk WHERE embedding IS NOT NULL"), "121");
  EXPECT_EQ(tdb_.scalar("SELECT embedding::text FROM chunk WHERE chunk_id = 'done'"), "[9]");

  // One request per chunk, in id order, with the document prefix.
  const auto inputs = embed_server_.inputs();
  // There is one embedding request per chunk, with no batching, sent in chunk id order.
  ASSERT_EQ(inputs.size(), 120u);
  EXPECT_EQ(inputs.front(), "search_document: text 1");
  EXPECT_EQ(inputs.back(), "search_document: text 120");

  // The stored vector is the server's, and so is the upserted one.
  const std::vector<float> v7 = embed_server_.vector_for("search_document: text 7");
  EXPECT_EQ(tdb_.scalar("SELECT embedding::text FROM chunk WHERE chunk_id = 'c7' AND file_uuid = 'vid-1'"),
            db::vector_text(v7));
  const auto requests = qdrant_server_.requests();
  ASSERT_EQ(requests.size(), 120u);
  // requests[6] is c7 because upserts follow id order. ordered_json keeps the payload's key order,
  // so the dump comparison also checks that order.
  const auto point = nlohmann::ordered_json::parse(requests[6].body)["points"][0];
  EXPECT_EQ(point["vector"].get<std::vector<float>>(), v7);
  EXPECT_EQ(point["payload"].dump(),
            R"({"file_uuid":"vid-1","chunk_id":"c7","chunk_type":"sentence","start_frame":70,"end_frame":79,)"
            R"("start_time":3.5,"end_time":3.75,"text":"text 7"})");

  // Nothing is left to do for a second run.
  ASSERT_TRUE(run().ok());
  // The second run finds no candidates and sends no further embedding requests.
  EXPECT_EQ(out().back(), "No sentence chunks to vectorize for vid-1");
  EXPECT_EQ(embed_server_.inputs().size(), 120u);
}

TEST_F(VectorizeTest, FailedChunksAreReportedSkippedAndPickedUpByTheNextRun) {
  add_sentences(4);
  // c2: the embedding server fails; c3: the PostgreSQL update fails; c4: the upsert fails.
  embed_server_.set_rule([](const std::string& input) -> std::optional<FakeEmbedServer::Answer> {
    if (input.ends_with("text 2")) return FakeEmbedServer::Answer{FakeResponse{503, "busy", "text/plain", {}}, {}};
    return std::nullopt;
  });
  // The constraint makes only c3's embedding update fail.
  tdb_.exec("ALTER TABLE chunk ADD CONSTRAINT refuse_c3 CHECK (chunk_id <> 'c3' OR embedding IS NULL)");
  qdrant_server_.set_handler([](const orvantis::testing::RecordedRequest& r) {
    if (r.body.find(R"("chunk_id":"c4")") != std::string::npos) return FakeResponse{500, "disk full", "text/plain", {}};
    return FakeResponse{};
  });

  ASSERT_TRUE(run().ok());
  EXPECT_THAT(err(), ElementsAre("Embedding failed for c2: Ollama API error (503 Service Unavailable): busy",
                          HasSubstr("PG store failed for c3: "),
                          "Qdrant upsert failed for c4: Qdrant upsert failed with status 500 Internal Server "
                          "Error: disk full"));
  // Only c1 counts as done. c4's vector was stored, but its failed upsert keeps it out of the
  // count.
  EXPECT_THAT(out(), ElementsAre("Vectorization complete: 1/4 vectors for vid-1"));
  // The failed update is not followed by an upsert; the failed upsert keeps its stored vector.
  EXPECT_THAT(upserted(), ElementsAre("c1", "c4"));
  EXPECT_EQ(embedded(), "c1,c4");

  // The next run selects exactly the chunks without a stored vector.
  embed_server_.set_rule({});
  tdb_.exec("ALTER TABLE chunk DROP CONSTRAINT refuse_c3");
  ASSERT_TRUE(run().ok());
  // Only c2 and c3 are selected: c4 already has a stored vector, so its earlier failed upsert is
  // not retried.
  EXPECT_EQ(out().back(), "Vectorization complete: 2/2 vectors for vid-1");
  // The second run adds nothing to stderr.
  EXPECT_EQ(err().size(), 3u);
  EXPECT_THAT(upserted(), ElementsAre("c1", "c4", "c2", "c3"));
  EXPECT_EQ(embedded(), "c1,c2,c3,c4");
}

TEST_F(VectorizeTest, RepliesPastTheBodyCapFailTheirChunkAndTheRunGoesOn) {
  add_sentences(4);
  // c1: a plain embedding reply past the cap; c2: a small gzip reply that
  // decodes past it; c3: a Qdrant reply past the cap.
  const std::string past_cap(http::kMaxResponseBodyBytes + 1, ' ');
  // A run of spaces compresses small, but decompresses to a body one byte past the cap.
  const std::string gzip_past_cap = orvantis::testing::gzip(past_cap);
  embed_server_.set_rule([&](const std::string& input) -> std::optional<FakeEmbedServer::Answer> {
    if (input.ends_with("text 1")) return FakeEmbedServer::Answer{FakeResponse{200, past_cap, "application/json", {}}, {}};
    if (input.ends_with("text 2")) {
      return FakeEmbedServer::Answer{
          FakeResponse{200, gzip_past_cap, "application/octet-stream", {{"Content-Encoding", "gzip"}}}, {}};
    }
    return std::nullopt;
  });
  qdrant_server_.set_handler([&](const orvantis::testing::RecordedRequest& r) {
    if (r.body.find(R"("chunk_id":"c3")") != std::string::npos) return FakeResponse{200, past_cap, "application/json", {}};
    return FakeResponse{};
  });

  ASSERT_TRUE(run().ok());
  // Replies past the cap, whether plain or after gzip decoding, surface as send failures for that
  // chunk only.
  EXPECT_THAT(err(), ElementsAre("Embedding failed for c1: Failed to send embedding request to Ollama",
                                 "Embedding failed for c2: Failed to send embedding request to Ollama",
                                 "Qdrant upsert failed for c3: Failed to send upsert request to Qdrant"));
  EXPECT_THAT(out(), ElementsAre("Vectorization complete: 1/4 vectors for vid-1"));
  // c3's upsert reached the fake even though its reply was oversized. Its vector had already been
  // stored, so it counts as embedded.
  EXPECT_THAT(upserted(), ElementsAre("c3", "c4"));
  EXPECT_EQ(embedded(), "c3,c4");
}

TEST_F(VectorizeTest, UnreachableEmbeddingServerFailsEveryChunkButNotTheStep) {
  add_sentences(3);
  std::string dead;
  {
    // The server is destroyed at the end of this scope, leaving a URL that nothing answers.
    FakeHttpServer gone;
    dead = gone.url() + "/x:1143";  // OpenAI style on a port nothing listens on
  }
  const embedding::Embedder nowhere(kEmbeddingModel, dead);

  ASSERT_TRUE(vectorize_chunks(db_, qdrant_, nowhere, kVideo).ok());
  // These messages lack the "to Ollama" wording of the earlier cases, because this embedder is
  // built from a different URL form.
  EXPECT_THAT(err(), ElementsAre("Embedding failed for c1: Failed to send embedding request",
                                 "Embedding failed for c2: Failed to send embedding request",
                                 "Embedding failed for c3: Failed to send embedding request"));
  EXPECT_THAT(out(), ElementsAre("Vectorization complete: 0/3 vectors for vid-1"));
  EXPECT_EQ(embedded(), "");
  // A chunk whose embedding fails never reaches Qdrant.
  EXPECT_TRUE(qdrant_server_.requests().empty());
}

TEST_F(VectorizeTest, NullColumnFailsTheStepBeforeAnyRequest) {
  // Each of these columns is needed for the payload or the row, and a NULL in any one must fail
  // the whole run.
  for (const char* column : {"start_frame", "end_frame", "start_time", "end_time", "content"}) {
    add_sentences(3);
    tdb_.exec(fmt::format("UPDATE chunk SET {} = NULL WHERE chunk_id = 'c3'", column));
    Status s = run();
    ASSERT_FALSE(s.ok()) << column;
    EXPECT_THAT(s.error().full(), HasSubstr("null")) << column;
    // Nothing is printed, because the failure comes from reading the selected rows before the
    // per-chunk loop starts.
    EXPECT_TRUE(out().empty() && err().empty()) << column;
    EXPECT_TRUE(embed_server_.requests().empty()) << column;
    EXPECT_EQ(embedded(), "") << column;
    // Deleting the rows lets the next iteration insert c1 to c3 again from scratch.
    tdb_.exec("DELETE FROM chunk");
  }
}

}  // namespace
}  // namespace orvantis::pipeline
