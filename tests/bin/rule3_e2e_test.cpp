// Rule 3 commands through the real worker binary: moments from trace files,
// a vector pushed to a fake Qdrant, and a failed run with the command's context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>

#include "support/fake_http_server.h"
#include "support/pipeline_command.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "support/worker_process.h"

namespace orvantis::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kVideo = "5d0c8a54-3f2e-4c1b-9a77-2e6b1f0d4c88";

class Rule3EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "output");
    worker_ = std::make_unique<WorkerProcess>(
        dir_.path(), std::map<std::string, std::string>{{"DATABASE_URL", db_.url()},
                                                        {"ORVANTIS_OUTPUT_DIR", (dir_ / "output").string()},
                                                        {"QDRANT_URL", qdrant_.url()},
                                                        {"NO_COLOR", "1"}});
  }
  void TearDown() override { worker_.reset(); }

  void write(const fs::path& relative, const std::string& text) {
    const fs::path path = dir_ / "output" / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  std::string run(const std::string& id, const std::string& file_uuid) {
    return run_pipeline_command(db_, id, "pipeline_execute_rule3", file_uuid);
  }

  TestDatabase db_;
  FakeHttpServer qdrant_;
  TempDir dir_{"rule3-e2e"};
  std::unique_ptr<WorkerProcess> worker_;
};

TEST_F(Rule3EndToEndTest, TraceFilesBecomeMomentsAndAVector) {
  db_.exec(fmt::format("INSERT INTO videos (file_uuid, file_path, file_name, fps, duration) "
                       "VALUES ('{}', '/v.mp4', 'v.mp4', 25, 30)", kVideo));
  db_.exec(fmt::format("INSERT INTO trace_profiles (file_uuid, trace_id, vlm_embedding) "
                       "VALUES ('{}', 11, '[0.5, 0.25]')", kVideo));
  write(fs::path(kVideo) / "trace_11" / "trace_profile.json",
        R"({"trace_id": 11, "start_frame": 12, "end_frame": 40, "key_frame": "k11.jpg", "vlm_summary": "a dog"})");
  write(fs::path(kVideo) / "trace_12" / "trace_profile.json",
        R"({"trace_id": 12, "start_frame": 260, "key_frame": "k12.jpg", "vlm_summary": "a cat"})");

  EXPECT_EQ(run("rule3", kVideo), "completed | -");
  EXPECT_EQ(db_.scalar("SELECT string_agg(chunk_id || ':' || start_frame || '-' || end_frame || ':' || text_content, "
                       "',' ORDER BY chunk_id) FROM chunk"),
            "moment_0:0-250:a dog,moment_1:250-500:a cat");
  ASSERT_EQ(qdrant_.requests().size(), 1u);
  EXPECT_THAT(qdrant_.requests()[0].body, HasSubstr(R"("vector":[0.5,0.25],"payload":{"file_uuid":")"));

  // A profile that does not read fails the next run, which keeps the moments.
  write(fmt::format("{}.profile.json", kVideo), R"({"version": 1})");
  EXPECT_EQ(run("rule3-again", kVideo), "failed | Pipeline processing error: Rule 3 moment chunks failed");
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM chunk"), "2");

  worker_->stop();
  const std::string out = worker_->stdout_text();
  EXPECT_THAT(out, HasSubstr(fmt::format("Rule 3 completed: 2 moment chunks for {}\n", kVideo)));
  EXPECT_THAT(out, HasSubstr(fmt::format("DEBUG Executing Rule3 file_uuid={}", kVideo)));
  EXPECT_THAT(out, HasSubstr(fmt::format("[Rule3-Moment] Starting for {} interval=10s duration=30s", kVideo)));
  EXPECT_THAT(out, HasSubstr("ERROR Pipeline command failed message_id=rule3-again"));
}

TEST_F(Rule3EndToEndTest, AFifoInPlaceOfTheProfileFailsTheCommandAndTheWorkerGoesOn) {
  db_.exec(fmt::format("INSERT INTO videos (file_uuid, file_path, file_name, fps, duration) "
                       "VALUES ('{}', '/v.mp4', 'v.mp4', 25, 30)", kVideo));
  write(fs::path(kVideo) / "trace_11" / "trace_profile.json", R"({"trace_id": 11, "start_frame": 12})");
  const fs::path fifo = dir_ / "output" / fmt::format("{}.profile.json", kVideo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Nothing ever writes to the FIFO: a worker that waited on it would finish
  // neither this command nor the next one.
  EXPECT_EQ(run("rule3-fifo", kVideo), "failed | Pipeline processing error: Rule 3 moment chunks failed");
  fs::remove(fifo);
  EXPECT_EQ(run("rule3-after", kVideo), "completed | -");
}

}  // namespace
}  // namespace orvantis::testing
