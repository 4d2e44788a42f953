// The real pipeline_worker binary: start-up failure report, .env loading and
// the road of one command through a running worker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/temp_dir.h"
#include "support/test_db.h"
#include "support/worker_process.h"

namespace orvantis::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

class WorkerBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "work"); }

  TempDir dir_{"worker-bin"};
};

TEST_F(WorkerBinaryTest, StartupFailureIsReportedWithStatusOneAndNoPassword) {
  TestDatabase db;  // a server that would take the connection
  const std::string not_a_url = "the database URL must start with postgres:// or postgresql://\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string cause;  // how the cause begins; empty: any (the client's own words)
  };
  const Case cases[] = {
      {"refused", {{"DATABASE_URL", "postgresql://worker:s3cretpw@127.0.0.1:1/orvantis"}}, ""},
      {"malformed", {{"DATABASE_URL", "postgresql://worker:s3cretpw@127.0.0.1:notaport/orvantis"}}, ""},
      {"key=value", {{"DATABASE_URL", "host=127.0.0.1 port=1 user=worker password=s3cretpw dbname=orvantis"}},
       not_a_url},
      {"bare word", {{"DATABASE_URL", "notaurl"}}, not_a_url},
      // The steps would write "bad-name.chunk": refused before connecting.
      {"schema that needs quoting", {{"DATABASE_URL", db.url()}, {"DATABASE_SCHEMA", "bad-name"}},
       "invalid DATABASE_SCHEMA \"bad-name\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = c.env;
    env["NO_COLOR"] = "1";
    WorkerProcess worker(dir_ / "work", env);
    EXPECT_EQ(worker.wait_exit(std::chrono::seconds(40)), 1);
    std::string err = worker.stderr_text();
    EXPECT_THAT(err, StartsWith("Error: Failed to connect to database\n\nCaused by:\n    " + c.cause));
    EXPECT_THAT(err + worker.stdout_text(), Not(HasSubstr("s3cretpw")));
    EXPECT_THAT(worker.stdout_text(), HasSubstr(" INFO Pipeline Worker starting...\n"));
    EXPECT_THAT(worker.stdout_text(), Not(HasSubstr("Connected to database")));
  }
}

TEST_F(WorkerBinaryTest, ClaimsAndFailsACommandWithSettingsFromAParentEnvFile) {
  TestDatabase db;
  // The .env sits in a parent of the working directory; NO_COLOR there does
  // not turn colours off, since colouring is chosen before the file is read.
  std::ofstream(dir_ / ".env") << "# worker settings\nDATABASE_URL=" << db.url() << "\nNO_COLOR=1\n";
  WorkerProcess worker(dir_ / "work", {});

  ASSERT_TRUE(eventually([&] { return worker.stdout_text().find("Pipeline worker started") != std::string::npos; },
                         std::chrono::seconds(20)))
      << worker.stdout_text() << worker.stderr_text();
  db.exec("INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, command_category, value) "
          "VALUES ('m1', 'pipeline.commands', 'external', 'external', 'api_request', '{\"file_uuid\":\"v\"}')");
  EXPECT_TRUE(eventually([&] { return db.scalar("SELECT status FROM command_queue WHERE message_id = 'm1'") == "failed"; },
                         std::chrono::seconds(10)));
  EXPECT_EQ(db.scalar("SELECT last_error || ' ' || retry_count || ' ' || length(consumer_id) || ' ' || consumer_group "
                      "FROM command_queue WHERE message_id = 'm1'"),
            "Invalid command type: External { category: ApiRequest } 1 36 pipeline_workers");
  worker.stop();

  std::string out = worker.stdout_text();
  EXPECT_THAT(out, HasSubstr("\x1b["));  // coloured
  EXPECT_THAT(out, HasSubstr("Connected to database"));
  EXPECT_THAT(out, HasSubstr("Pipeline Worker started, polling for commands..."));
  EXPECT_THAT(out, HasSubstr("Non-internal command received in pipeline queue"));
  EXPECT_EQ(worker.stderr_text(), "");
}

TEST_F(WorkerBinaryTest, KeepsWorkingWhenNobodyReadsItsOutput) {
  TestDatabase db;
  WorkerProcess worker(dir_ / "work", {{"DATABASE_URL", db.url()}}, WorkerProcess::Stdout::kBrokenPipe);
  db.exec("INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, command_category, value) "
          "VALUES ('m1', 'pipeline.commands', 'external', 'external', 'api_request', '{\"file_uuid\":\"v\"}')");
  EXPECT_TRUE(eventually([&] { return db.scalar("SELECT status FROM command_queue WHERE message_id = 'm1'") == "failed"; },
                         std::chrono::seconds(20)));
  EXPECT_EQ(worker.wait_exit(std::chrono::milliseconds(0)), std::nullopt);
}

}  // namespace
}  // namespace orvantis::testing
