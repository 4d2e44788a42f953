#include "core/command/pipeline/worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>

#include "core/log.h"
#include "support/log_capture.h"
#include "support/test_db.h"

namespace orvantis::command::pipeline {
namespace {

using ::orvantis::testing::LogCapture;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class PipelineWorkerTest : public ::testing::Test {
 protected:
  void insert(const std::string& id, const std::string& type, const std::string& category,
              const std::string& payload, int age_minutes) {
    db_.exec(fmt::format("INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, "
                         "command_category, value, created_at) VALUES ('{}', 'pipeline.commands', 'x', '{}', "
                         "'{}', '{}', now() - interval '{} minutes')",
                         id, type, category, payload, age_minutes));
  }
  std::string row(const std::string& id) {
    return db_.scalar("SELECT status || ' | ' || coalesce(last_error, '-') || ' | ' || retry_count FROM "
                      "command_queue WHERE message_id = '" + id + "'");
  }

  testing::TestDatabase db_;
  LogCapture logs_;
};

TEST_F(PipelineWorkerTest, FailedCommandsAreMarkedFailedWithTheirErrorText) {
  insert("no-uuid", "internal", "pipeline_execute_rule1", R"({"file_uuid": 42})", 5);
  insert("external", "external", "api_request", R"({"file_uuid": "v1"})", 4);
  insert("unknown", "internal", "file_processing", R"({"file_uuid": ""})", 3);
  insert("poison", "internal", "not_a_category", R"({"file_uuid": "v2"})", 2);
  insert("array", "internal", "pipeline_vectorize", R"(["file_uuid"])", 1);

  PipelineWorker worker(db_.pool());
  auto polled = worker.process_commands();
  ASSERT_TRUE(polled.ok()) << polled.error().display();
  EXPECT_EQ(*polled, 5u);

  EXPECT_EQ(row("no-uuid"), "failed | Missing payload: file_uuid | 1");
  EXPECT_EQ(row("external"), "failed | Invalid command type: External { category: ApiRequest } | 1");
  EXPECT_EQ(row("unknown"), "failed | Invalid command type: FileProcessing | 1");
  EXPECT_EQ(row("poison"), "failed | Invalid command type: not_a_category | 1");
  EXPECT_EQ(row("array"), "failed | Missing payload: file_uuid | 1");
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM command_execution_log"), "0");

  // A payload without a usable file_uuid gets only the poll loop's line.
  EXPECT_THAT(logs_.matching("message_id=no-uuid"),
              ElementsAre(HasSubstr("ERROR Pipeline command failed message_id=no-uuid "
                                    "error=MissingPayload(\"file_uuid\")"),
                          HasSubstr(" WARN Command marked as failed message_id=no-uuid "
                                    "error=Missing payload: file_uuid")));
  EXPECT_THAT(logs_.matching("message_id=external"),
              ElementsAre(HasSubstr(" INFO Processing pipeline command message_id=external file_uuid=v1"),
                          HasSubstr(" WARN Non-internal command received in pipeline queue message_id=external "
                                    "command_type=External { category: ApiRequest }"),
                          HasSubstr("ERROR Pipeline command failed message_id=external file_uuid=v1 duration_ms="),
                          HasSubstr("ERROR Pipeline command failed message_id=external "
                                    "error=InvalidCommandType(\"External { category: ApiRequest }\")"),
                          HasSubstr(" WARN Command marked as failed message_id=external")));
  EXPECT_THAT(logs_.matching("Unknown pipeline command type"),
              ElementsAre(HasSubstr("message_id=unknown command_type=FileProcessing")));
  EXPECT_THAT(logs_.matching("Consumed messages from queue"),
              ElementsAre(HasSubstr("DEBUG Consumed messages from queue queue=pipeline.commands count=5")));
}

TEST_F(PipelineWorkerTest, BrokenRouteTableFailsThePollBeforeClaiming) {
  insert("m", "internal", "pipeline_execute_rule1", R"({"file_uuid": "v"})", 1);
  db_.exec("INSERT INTO queue_routes (command_type, command_category, queue_name, handler) "
           "VALUES ('internal', 'nope', 'pipeline.commands', 'h')");
  PipelineWorker worker(db_.pool());
  auto polled = worker.process_commands();
  ASSERT_FALSE(polled.ok());
  EXPECT_EQ(polled.error().debug(), "InvalidCommandType(\"nope\")");
  EXPECT_EQ(row("m"), "pending | - | 0");
}

TEST_F(PipelineWorkerTest, EmptyQueueClaimsNothing) {
  PipelineWorker worker(db_.pool());
  EXPECT_EQ(worker.worker_id().size(), 36u);
  EXPECT_EQ(worker.worker_id()[14], '4');
  auto polled = worker.process_commands();
  ASSERT_TRUE(polled.ok());
  EXPECT_EQ(*polled, 0u);
  EXPECT_THAT(logs_.matching("count=0"), ElementsAre(HasSubstr("DEBUG Consumed messages from queue")));
}

}  // namespace
}  // namespace orvantis::command::pipeline
