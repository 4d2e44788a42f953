// A video through the real worker binary: store-ASRX, Rule 1, vectorize,
// reindex and mark-complete commands, and the failures of a Rule 1 command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "support/fake_embed_server.h"
#include "support/fake_http_server.h"
#include "support/pipeline_command.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "support/worker_process.h"

namespace orvantis::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kVideo = "0b6f0c4e-7a51-4a8e-9d43-0c3f5e1c9a10";

constexpr const char* kAsrx = R"({
  "status": "has_transcript",
  "language": "en",
  "segments": [
    {"start_time": 0.0, "end_time": 1.5, "start_frame": 0, "end_frame": 37, "text": "Hello there.", "speaker_id": "S1"},
    {"start": 1.6, "end": 3.0, "start_frame": 40, "end_frame": 75, "text": "General greeting.", "speaker_id": "S2"},
    {"start_time": 30.0, "end_time": 31.0, "text": "Much later."}
  ],
  "segment_count": 3
})";

class PipelineEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "output");
    std::ofstream(dir_ / "output" / (std::string(kVideo) + ".asrx.json")) << kAsrx;
    worker_ = std::make_unique<WorkerProcess>(
        dir_.path(), std::map<std::string, std::string>{{"DATABASE_URL", db_.url()},
                                                        {"ORVANTIS_OUTPUT_DIR", (dir_ / "output").string()},
                                                        {"QDRANT_URL", qdrant_.url()},
                                                        {"ORVANTIS_EMBED_URL", embed_.url()},
                                                        {"NO_COLOR", "1"}});
  }
  void TearDown() override { worker_.reset(); }

  std::string run(const std::string& id, const std::string& category, const std::string& file_uuid) {
    return run_pipeline_command(db_, id, category, file_uuid);
  }

  // The point id and chunk id of each upsert the Qdrant fake received.
  std::vector<std::pair<std::uint64_t, std::string>> upserts() {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (const auto& r : qdrant_.requests()) {
      const auto point = nlohmann::json::parse(r.body)["points"][0];
      out.emplace_back(point["id"].get<std::uint64_t>(), point["payload"]["chunk_id"].get<std::string>());
    }
    return out;
  }

  TestDatabase db_;
  FakeHttpServer qdrant_;
  FakeEmbedServer embed_;
  TempDir dir_{"pipeline-e2e"};
  std::unique_ptr<WorkerProcess> worker_;
};

TEST_F(PipelineEndToEndTest, VideoGoesFromSpeechFileToCompletedStatus) {
  db_.exec(fmt::format("INSERT INTO videos (file_uuid, file_path, file_name, fps, status) "
                       "VALUES ('{}', '/media/v.mp4', 'v.mp4', 25, 'scanning')", kVideo));
  db_.exec(fmt::format("INSERT INTO monitor_jobs (uuid, status) VALUES ('{}', 'running')", kVideo));

  EXPECT_EQ(run("asrx", "pipeline_store_asrx", kVideo), "completed | -");
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM pre_chunks WHERE processor_type = 'asrx'"), "3");
  EXPECT_EQ(db_.scalar("SELECT string_agg(speaker_id, ',' ORDER BY start_time) FROM speaker_detections"), "S1,S2,");

  EXPECT_EQ(run("rule1", "pipeline_execute_rule1", kVideo), "completed | -");
  EXPECT_EQ(db_.scalar("SELECT count(*) > 0 FROM chunk WHERE chunk_type = 'sentence'"), "t");
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM chunk WHERE text_content LIKE '%Much later.%'"), "1");

  EXPECT_EQ(run("done", "pipeline_mark_complete", kVideo), "completed | -");
  EXPECT_EQ(db_.scalar("SELECT status FROM videos"), "completed");
  EXPECT_EQ(db_.scalar("SELECT status FROM monitor_jobs"), "completed");

  // One log row per completed command, with the result document.
  EXPECT_EQ(db_.scalar("SELECT string_agg(message_id || ':' || status || ':' || (result->>'file_uuid'), ',' "
                       "ORDER BY id) FROM command_execution_log"),
            fmt::format("asrx:success:{0},rule1:success:{0},done:success:{0}", kVideo));
  EXPECT_EQ(db_.scalar("SELECT bool_and(duration_ms = (result->>'duration_ms')::int) FROM command_execution_log"),
            "t");

  worker_->stop();
  std::string out = worker_->stdout_text();
  EXPECT_THAT(out, HasSubstr(fmt::format("Stored 3 ASRX pre-chunks for {}\n", kVideo)));
  EXPECT_THAT(out, HasSubstr(fmt::format("Video {} marked as completed\n", kVideo)));
  EXPECT_THAT(out, HasSubstr(fmt::format("DEBUG Executing Rule1 file_uuid={}", kVideo)));
  EXPECT_THAT(out, HasSubstr(" INFO Message processed successfully message_id=done status=Completed"));
}

TEST_F(PipelineEndToEndTest, VectorizeThenReindexPushTheSentenceVectors) {
  db_.exec(fmt::format("INSERT INTO videos (file_uuid, file_path, file_name, fps) VALUES ('{}', '/v', 'v', 25)",
                       kVideo));
  EXPECT_EQ(run("asrx", "pipeline_store_asrx", kVideo), "completed | -");
  EXPECT_EQ(run("rule1", "pipeline_execute_rule1", kVideo), "completed | -");
  const std::string sentences = db_.scalar("SELECT count(*) FROM chunk WHERE chunk_type = 'sentence'");
  ASSERT_NE(sentences, "0");

  EXPECT_EQ(run("vectorize", "pipeline_vectorize", kVideo), "completed | -");
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM chunk WHERE chunk_type = 'sentence' AND embedding IS NOT NULL"),
            sentences);
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM chunk WHERE embedding IS NULL AND chunk_type = 'sentence'"), "0");
  const auto vectorized = upserts();
  EXPECT_EQ(std::to_string(vectorized.size()), sentences);
  EXPECT_EQ(std::to_string(std::set(vectorized.begin(), vectorized.end()).size()), sentences);
  for (const auto& input : embed_.inputs()) EXPECT_THAT(input, ::testing::StartsWith("search_document: "));

  EXPECT_EQ(run("reindex", "pipeline_reindex_embeddings", kVideo), "completed | -");
  const auto all = upserts();
  ASSERT_EQ(all.size(), 2 * vectorized.size());
  EXPECT_EQ(std::vector(all.begin() + static_cast<std::ptrdiff_t>(vectorized.size()), all.end()), vectorized);
  EXPECT_EQ(std::to_string(embed_.inputs().size()), sentences);

  worker_->stop();
  const std::string out = worker_->stdout_text();
  EXPECT_THAT(out, HasSubstr(fmt::format("Vectorization complete: {0}/{0} vectors for {1}\n", sentences, kVideo)));
  EXPECT_THAT(out, HasSubstr(fmt::format("Reindex complete: {0}/{0} embeddings pushed to Qdrant for {1}\n",
                                         sentences, kVideo)));
  EXPECT_EQ(worker_->stderr_text(), "");
}

TEST_F(PipelineEndToEndTest, FailedStepsEndWithTheirOutermostMessage) {
  EXPECT_EQ(run("no-video", "pipeline_execute_rule1", "no-such-video"),
            "failed | Pipeline processing error: Video not found");

  db_.exec(fmt::format("INSERT INTO videos (file_uuid, file_path, file_name, fps) VALUES ('{}', '/v', 'v', 25)",
                       kVideo));
  EXPECT_EQ(run("asrx", "pipeline_store_asrx", kVideo), "completed | -");
  db_.exec("ALTER TABLE chunk ADD CONSTRAINT refuse_all CHECK (false) NOT VALID");
  EXPECT_EQ(run("rule1", "pipeline_execute_rule1", kVideo), "failed | Pipeline processing error: Rule 1 ingestion failed");

  EXPECT_EQ(run("missing-file", "pipeline_store_asrx", "abc"),
            fmt::format("failed | Pipeline processing error: ASRX file not found: \"{}\"",
                        (dir_ / "output" / "abc.asrx.json").string()));
  EXPECT_EQ(db_.scalar("SELECT string_agg(message_id, ',') FROM command_execution_log"), "asrx");

  worker_->stop();
  EXPECT_THAT(worker_->stdout_text(),
              HasSubstr("ERROR Pipeline command failed message_id=rule1 file_uuid=" + std::string(kVideo)));
}

}  // namespace
}  // namespace orvantis::testing
