/*
 * Runs PipelineWorker::process_commands against a test database, then checks the command_queue
 * rows, command_execution_log and captured log lines. A poll claims the pending pipeline commands
 * and handles each on its own. Success sets the row completed and writes one log row; failure sets
 * status failed, stores last_error, raises retry_count and writes no log row. The tests cover bad
 * payloads, wrong command types, exceptions thrown from handle_command, a failed completion write
 * and a broken route table, which fails the whole poll.
 */
#include "core/command/pipeline/worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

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
  // Adds a row to the pipeline.commands queue with created_at set age_minutes in the past, so a
  // larger age makes an older row. Values go straight into the SQL text, so no argument may hold a
  // single quote.
  void insert(const std::string& id, const std::string& type, const std::string& category,
              const std::string& payload, int age_minutes) {
    db_.exec(fmt::format("INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, "
                         "command_category, value, created_at) VALUES ('{}', 'pipeline.commands', 'x', '{}', "
                         "'{}', '{}', now() - interval '{} minutes')",
                         id, type, category, payload, age_minutes));
  }
  // Returns "status | last_error or - | retry_count" as one string so a row's state can be
  // compared in one check.
  std::string row(const std::string& id) {
    return db_.scalar("SELECT status || ' | ' || coalesce(last_error, '-') || ' | ' || retry_count FROM "
                      "command_queue WHERE message_id = '" + id + "'");
  }

  testing::TestDatabase db_;
  LogCapture logs_;
};

TEST_F(PipelineWorkerTest, FailedCommandsAreMarkedFailedWithTheirErrorText) {
  // Each row fails in a different way: a number as file_uuid, an external command type, a category
  // the pipeline does not handle, a category that does not parse, and a JSON array as payload.
  insert("no-uuid", "internal", "pipeline_execute_rule1", R"({"file_uuid": 42})", 5);
  insert("external", "external", "api_request", R"({"file_uuid": "v1"})", 4);
  insert("unknown", "internal", "file_processing", R"({"file_uuid": ""})", 3);
  insert("poison", "internal", "not_a_category", R"({"file_uuid": "v2"})", 2);
  insert("array", "internal", "pipeline_vectorize", R"(["file_uuid"])", 1);

  PipelineWorker worker(db_.pool());
  auto polled = worker.process_commands();
  ASSERT_TRUE(polled.ok()) << polled.error().display();
  // The count is of claimed commands, failed ones included.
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
  // The external command's file_uuid is read before dispatch rejects it. So it gets the
  // dispatcher's failure line with a duration as well as the poll loop's line.
  EXPECT_THAT(logs_.matching("message_id=external"),
              ElementsAre(HasSubstr(" INFO Processing pipeline command message_id=external file_uuid=v1"),
                          HasSubstr(" WARN Non-internal command received in pipeline queue message_id=external "
                                    "command_type=External { category: ApiRequest }"),
                          HasSubstr("ERROR Pipeline command failed message_id=external file_uuid=v1 duration_ms="),
                          HasSubstr("ERROR Pipeline command failed message_id=external "
                                    "error=InvalidCommandType(\"External { category: ApiRequest }\")"),
                          HasSubstr(" WARN Command marked as failed message_id=external")));
  // "file_processing" parses as a command type but has no pipeline handler, and that gets its own
  // warning.
  EXPECT_THAT(logs_.matching("Unknown pipeline command type"),
              ElementsAre(HasSubstr("message_id=unknown command_type=FileProcessing")));
  EXPECT_THAT(logs_.matching("Consumed messages from queue"),
              ElementsAre(HasSubstr("DEBUG Consumed messages from queue queue=pipeline.commands count=5")));
}

TEST_F(PipelineWorkerTest, FailedCommandInTheMiddleOfABatchLeavesTheOthersCompleted) {
  // The failing command sits between two that complete, to show one failure does not stop the rest
  // of the batch.
  insert("first", "internal", "pipeline_mark_complete", R"({"file_uuid": "v1"})", 3);
  insert("second", "internal", "pipeline_execute_rule1", R"({"file_uuid": "no-such-video"})", 2);
  insert("third", "internal", "pipeline_mark_complete", R"({"file_uuid": "v3"})", 1);

  PipelineWorker worker(db_.pool());
  auto polled = worker.process_commands();
  ASSERT_TRUE(polled.ok()) << polled.error().display();
  EXPECT_EQ(*polled, 3u);

  EXPECT_EQ(row("first"), "completed | - | 0");
  EXPECT_EQ(row("second"), "failed | Pipeline processing error: Video not found | 1");
  EXPECT_EQ(row("third"), "completed | - | 0");
  // Each completed command has exactly one log row. That row carries the result's file_uuid, and
  // its duration_ms column equals the result's duration_ms ("t").
  EXPECT_EQ(db_.scalar("SELECT string_agg(concat_ws(' ', message_id, status, result->>'file_uuid', "
                       "duration_ms = (result->>'duration_ms')::int), ',' ORDER BY message_id) "
                       "FROM command_execution_log"),
            "first success v1 t,third success v3 t");

  // A failed step is reported by the dispatcher and again by the poll loop.
  EXPECT_THAT(logs_.matching("Pipeline command failed message_id=second"),
              ElementsAre(HasSubstr("file_uuid=no-such-video duration_ms="),
                          HasSubstr("message_id=second error=ProcessingError(\"Video not found\")")));
  // The dispatcher's line also carries the error.
  EXPECT_THAT(logs_.matching("file_uuid=no-such-video duration_ms="),
              ElementsAre(HasSubstr("error=ProcessingError(\"Video not found\")")));
  EXPECT_THAT(logs_.matching("message_id=third"),
              ElementsAre(HasSubstr(" INFO Processing pipeline command message_id=third file_uuid=v3"),
                          HasSubstr(" INFO Pipeline command completed message_id=third file_uuid=v3 duration_ms="),
                          HasSubstr(" INFO Message processed successfully message_id=third status=Completed")));
}

// Stands in for the handling of the commands named "throw-*", which throw.
class ThrowingWorker : public PipelineWorker {
 public:
  using PipelineWorker::PipelineWorker;
  // Three message ids throw: a runtime_error whose text holds quotes and a newline,
  // std::bad_alloc, and an int. Any other id goes to the real handler.
  CommandStatusResult handle_command(const CommandMessage& message) override {
    if (message.message_id == "throw-runtime-error") throw std::runtime_error("lost the \"thread\"\nhere");
    if (message.message_id == "throw-bad-alloc") throw std::bad_alloc();
    if (message.message_id == "throw-int") throw 42;
    return PipelineWorker::handle_command(message);
  }
};

TEST_F(PipelineWorkerTest, ACommandThatThrowsFailsAloneAndTheBatchGoesOn) {
  struct Case {
    const char* id;
    const char* row;    // status | last_error | retry_count afterwards
    const char* debug;  // the error field of the poll loop's line
  } cases[] = {
      // What escaped is quoted as an excerpt with escapes, so no text of it can
      // break a log line.
      {"throw-runtime-error",
       R"(failed | Pipeline processing error: Unexpected exception: "lost the \"thread\"\nhere" | 1)",
       R"(ProcessingError("Unexpected exception: \"lost the \\\"thread\\\"\\nhere\""))"},
      {"throw-bad-alloc", R"(failed | Pipeline processing error: Unexpected exception: "std::bad_alloc" | 1)",
       R"(ProcessingError("Unexpected exception: \"std::bad_alloc\""))"},
      {"throw-int", "failed | Pipeline processing error: Unexpected exception of an unknown type | 1",
       R"(ProcessingError("Unexpected exception of an unknown type"))"},
  };
  // The throwing commands get ages 10, 9 and 8, and "after" gets age 1, so "after" shows the batch
  // goes on past all three.
  int age = 10;
  for (const Case& c : cases) insert(c.id, "internal", "pipeline_mark_complete", R"({"file_uuid": "v"})", age--);
  insert("after", "internal", "pipeline_mark_complete", R"({"file_uuid": "v"})", 1);

  ThrowingWorker worker(db_.pool());
  auto polled = worker.process_commands();
  ASSERT_TRUE(polled.ok()) << polled.error().display();
  EXPECT_EQ(*polled, 4u);

  for (const Case& c : cases) {
    EXPECT_EQ(row(c.id), c.row) << c.id;
    // A throw produces only the poll loop's error line and the warning; there is no dispatcher
    // line with a file_uuid.
    EXPECT_THAT(logs_.matching(std::string("message_id=") + c.id),
                ElementsAre(HasSubstr(fmt::format("ERROR Pipeline command failed message_id={} error={}", c.id,
                                                  c.debug)),
                            HasSubstr(" WARN Command marked as failed")))
        << c.id;
  }
  EXPECT_EQ(row("after"), "completed | - | 0");
  // Only "after" reached the execution log.
  EXPECT_EQ(db_.scalar("SELECT string_agg(message_id, ',') FROM command_execution_log"), "after");
}

TEST_F(PipelineWorkerTest, FailedCompletionWriteFailsTheCommandAndKeepsTheStepsEffects) {
  // The mark-complete step should move this video from 'scanning' to 'completed'.
  db_.exec("INSERT INTO videos (file_uuid, file_path, file_name, status) VALUES ('v', '/v', 'v', 'scanning')");
  // A NOT VALID CHECK (false) leaves existing rows alone but rejects every new insert into
  // command_execution_log. So the step runs and only the completion write fails.
  db_.exec("ALTER TABLE command_execution_log ADD CONSTRAINT refuse_all CHECK (false) NOT VALID");
  insert("m", "internal", "pipeline_mark_complete", R"({"file_uuid": "v"})", 1);

  PipelineWorker worker(db_.pool());
  auto polled = worker.process_commands();
  ASSERT_TRUE(polled.ok()) << polled.error().display();
  EXPECT_EQ(*polled, 1u);

  EXPECT_THAT(row("m"), ::testing::StartsWith("failed | Database error: "));
  // The step's change to the video stays even though writing its completion failed.
  EXPECT_EQ(db_.scalar("SELECT status FROM videos"), "completed");
  // The completion is logged, then only the poll loop reports the failure.
  EXPECT_TRUE(logs_.contains("Pipeline command completed message_id=m"));
  EXPECT_THAT(logs_.matching("Pipeline command failed"),
              ElementsAre(HasSubstr("ERROR Pipeline command failed message_id=m error=Database(")));
  EXPECT_FALSE(logs_.contains("Message processed successfully"));
}

TEST_F(PipelineWorkerTest, RouteTableBrokenDuringABatchLeavesTheBatchClaimed) {
  // The claim itself breaks the route table, as another program could meanwhile.
  db_.exec(R"(CREATE FUNCTION break_routes() RETURNS trigger LANGUAGE plpgsql AS $$
              BEGIN
                INSERT INTO queue_routes (command_type, command_category, queue_name, handler)
                SELECT 'internal', 'nope', 'pipeline.commands', 'h'
                WHERE NOT EXISTS (SELECT 1 FROM queue_routes);
                RETURN NULL;
              END $$;
              CREATE TRIGGER break_routes AFTER UPDATE ON command_queue
              FOR EACH STATEMENT EXECUTE FUNCTION break_routes())");
  insert("failing", "internal", "file_processing", R"({"file_uuid": "v"})", 2);
  insert("good", "internal", "pipeline_mark_complete", R"({"file_uuid": "v"})", 1);

  PipelineWorker worker(db_.pool());
  auto polled = worker.process_commands();
  ASSERT_FALSE(polled.ok());
  EXPECT_EQ(polled.error().debug(), "InvalidCommandType(\"nope\")");
  EXPECT_EQ(row("failing"), "processing | - | 0");
  EXPECT_EQ(row("good"), "processing | - | 0");
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM command_execution_log"), "0");
  EXPECT_FALSE(logs_.contains("Command marked as failed"));
}

TEST_F(PipelineWorkerTest, BrokenRouteTableFailsThePollBeforeClaiming) {
  insert("m", "internal", "pipeline_execute_rule1", R"({"file_uuid": "v"})", 1);
  // Here the bad route exists before the poll, so the poll fails without claiming and the row
  // stays pending.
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
  // 36 characters with '4' at index 14 is the text layout of a version 4 UUID.
  EXPECT_EQ(worker.worker_id().size(), 36u);
  EXPECT_EQ(worker.worker_id()[14], '4');
  auto polled = worker.process_commands();
  ASSERT_TRUE(polled.ok());
  EXPECT_EQ(*polled, 0u);
  // An empty poll still logs the consumed line, with count=0.
  EXPECT_THAT(logs_.matching("count=0"), ElementsAre(HasSubstr("DEBUG Consumed messages from queue")));
}

}  // namespace
}  // namespace orvantis::command::pipeline
