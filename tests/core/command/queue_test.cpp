/*
 * Checks CommandQueue against a test database. consume claims due pending rows of one queue for a
 * consumer group and id, sets them to processing with a timeout, and turns each row into a message
 * or an error of its own. commit writes the queue columns plus one execution log row, and fail
 * records the error and raises retry_count. reset_timed_out returns expired claims to pending, and
 * create loads the route table and fails on bad routes. Each helper builds a new CommandQueue from
 * the fixture's pool.
 */
#include "core/command/queue.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <set>

#include "support/test_db.h"

namespace orvantis::command {
namespace {

using testing::TestDatabase;

class CommandQueueTest : public ::testing::Test {
 protected:
  // Inserts a pending pipeline command; `extra` is "column = value" pairs as SQL.
  void insert(const std::string& id, const std::string& columns = "", const std::string& values = "") {
    db_.exec("INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, command_category, value" +
             columns + ") VALUES ('" + id +
             "', 'pipeline.commands', 'internal', 'internal', 'pipeline_execute_rule1', '{\"file_uuid\":\"v\"}'" +
             values + ")");
  }

  CommandQueue queue() {
    auto q = CommandQueue::create(db_.pool());
    EXPECT_TRUE(q.ok()) << (q.ok() ? "" : q.error().display());
    return std::move(q).value();
  }

  // Claims with group pipeline_workers, the given consumer, a 3600-second timeout and up to batch
  // rows, and returns their ids.
  std::vector<std::string> claim_ids(int batch = 5, const std::string& consumer = "w1") {
    auto claimed = queue().consume("pipeline.commands", ConsumeOptions{"pipeline_workers", consumer, 3600, batch});
    EXPECT_TRUE(claimed.ok()) << (claimed.ok() ? "" : claimed.error().display());
    std::vector<std::string> ids;
    for (const ClaimedCommand& c : *claimed) ids.push_back(c.message_id);
    return ids;
  }

  TestDatabase db_;
};

TEST_F(CommandQueueTest, ClaimsByPriorityThenAgeSkippingFutureAndOtherQueues) {
  insert("p1-old", ", priority, created_at", ", 1, now() - interval '2 hours'");
  insert("p1-new", ", priority, created_at", ", 1, now() - interval '1 hour'");
  insert("p0", ", priority, created_at", ", 0, now()");
  insert("null-priority", ", priority, created_at", ", NULL, now() - interval '9 hours'");
  insert("p1-null-created", ", priority, created_at", ", 1, NULL");
  insert("future", ", priority, scheduled_at", ", 0, now() + interval '1 hour'");
  insert("due", ", priority, scheduled_at, created_at", ", 2, now() - interval '1 second', now()");
  db_.exec("INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, command_category, value, "
           "priority) VALUES ('other-queue', 'other.commands', 'internal', 'internal', 'pipeline_vectorize', '{}', 0)");
  db_.exec("UPDATE command_queue SET status = 'failed' WHERE message_id = 'p1-new'");
  insert("done", ", priority, status", ", 0, 'completed'");

  // Only the five due pending rows of this queue are claimed. The future, failed, completed and
  // other-queue rows are skipped even though the batch allows ten.
  auto ids = claim_ids(10);
  std::vector<std::string> expected{"p0", "p1-old", "p1-null-created", "due", "null-priority"};
  // RETURNING has no order of its own; the set and the rows' states are what count.
  std::sort(ids.begin(), ids.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);

  // With a batch of one the lowest priority value comes first.
  insert("p0-b", ", priority, created_at", ", 0, now() - interval '1 day'");
  // p3 is older, but p0-b has the lower priority value, so a batch of one takes p0-b: priority
  // counts before age.
  insert("p3", ", priority, created_at", ", 3, now() - interval '2 days'");
  EXPECT_EQ(claim_ids(1), std::vector<std::string>{"p0-b"});
  // A claim records the group and the consumer and sets timeout_at to processing_started_at plus
  // the 3600 seconds given.
  EXPECT_EQ(db_.scalar("SELECT status || ' ' || consumer_group || ' ' || consumer_id || ' ' || "
                       "(timeout_at - processing_started_at = interval '1 hour') FROM command_queue "
                       "WHERE message_id = 'p0-b'"),
            "processing pipeline_workers w1 true");
  EXPECT_EQ(db_.scalar("SELECT status FROM command_queue WHERE message_id = 'future'"), "pending");
}

TEST_F(CommandQueueTest, ConcurrentClaimsNeverShareARow) {
  // 6 workers times 4 rounds times 5 rows gives room for 120 claims over 60 rows. Every row must
  // still be claimed exactly once: 60 in all and none twice.
  for (int i = 0; i < 60; ++i) insert("m" + std::to_string(i));
  std::vector<std::future<std::vector<std::string>>> claims;
  for (int w = 0; w < 6; ++w) {
    claims.push_back(std::async(std::launch::async, [this, w] {
      std::vector<std::string> all;
      for (int round = 0; round < 4; ++round) {
        auto ids = claim_ids(5, "w" + std::to_string(w));
        all.insert(all.end(), ids.begin(), ids.end());
      }
      return all;
    }));
  }
  std::multiset<std::string> seen;
  for (auto& c : claims) {
    for (const std::string& id : c.get()) seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 60u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
}

// Rows that fail to convert are still claimed. Each carries its own error in place of a message,
// and the consume as a whole succeeds.
TEST_F(CommandQueueTest, ConvertsEachRowOnItsOwn) {
  insert("good");
  db_.exec("INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, command_category, value) "
           "VALUES ('bad-category', 'pipeline.commands', 'internal', 'internal', 'no_such_category', '{}')");
  // A billing context without key_id fails as a serialization error.
  insert("bad-billing", ", billing_context", ", '{\"request_id\":\"r\",\"quota_limit\":1}'");
  // The key, request_id and billing_context columns go into metadata. The billing context is
  // written again with its known fields in a fixed order, user_id filled as null and the unknown
  // field x dropped.
  insert("meta", ", key, request_id, billing_context",
         ", 'k', 'req', '{\"request_id\":\"r\",\"key_id\":\"kk\",\"quota_limit\":1,\"quota_used\":0,"
         "\"quota_remaining\":1,\"x\":true}'");

  auto claimed = queue().consume("pipeline.commands", ConsumeOptions{"g", "w", 3600, 5});
  ASSERT_TRUE(claimed.ok());
  std::map<std::string, const ClaimedCommand*> by_id;
  for (const ClaimedCommand& c : *claimed) by_id[c.message_id] = &c;
  ASSERT_EQ(by_id.size(), 4u);

  EXPECT_TRUE(by_id["good"]->message.ok());
  EXPECT_EQ(by_id["bad-category"]->message.error().display(), "Invalid command type: no_such_category");
  EXPECT_EQ(by_id["bad-billing"]->message.error().kind(), CommandError::Kind::kSerialization);
  EXPECT_NE(by_id["bad-billing"]->message.error().display().find("missing field `key_id`"), std::string::npos);

  const CommandMessage& meta = by_id["meta"]->message.value();
  EXPECT_EQ(meta.command.metadata,
            (std::map<std::string, std::string>{
                {"key", "k"},
                {"request_id", "req"},
                {"billing_context",
                 R"({"request_id":"r","key_id":"kk","user_id":null,"quota_limit":1,"quota_used":0,"quota_remaining":1})"}}));
  EXPECT_EQ(meta.status, CommandStatus::kProcessing);
  EXPECT_EQ(meta.retry_count, 0);
  // This row was inserted without a priority and reads as level 2.
  EXPECT_EQ(meta.command.priority.level, 2);
  EXPECT_EQ(meta.command.payload, Json::parse(R"({"file_uuid":"v"})"));
}

TEST_F(CommandQueueTest, CommitWritesQueueColumnsAndOneLogRow) {
  insert("m");
  ASSERT_EQ(claim_ids(), std::vector<std::string>{"m"});
  CommandResult result;
  result.status = CommandStatus::kCompleted;
  result.result = Json::parse(R"({"file_uuid":"v","duration_ms":1500})");
  result.duration_ms = (std::int64_t{1} << 32) + 1500;  // the log keeps the low 32 bits
  result.tokens_used = 42;
  ASSERT_TRUE(queue().commit("m", result).ok());

  // tokens_used is stored as {"total_tokens": 42}, and cost_usd stays NULL.
  EXPECT_EQ(db_.scalar("SELECT status || ' ' || token_usage::text || ' ' || (cost_usd IS NULL) || ' ' || "
                       "(processing_completed_at IS NOT NULL) FROM command_queue WHERE message_id = 'm'"),
            "completed {\"total_tokens\": 42} true true");
  // The log row gets handler default_handler, action execute and status success, plus the result,
  // no error and the tokens. Its duration is cut to 1500, and executed_at equals the queue row's
  // completion time.
  EXPECT_EQ(db_.scalar("SELECT concat_ws(' ', l.handler, l.action, l.status, l.result::text, "
                       "coalesce(l.error_message, 'NULL'), l.duration_ms, l.tokens_used, "
                       "l.executed_at = q.processing_completed_at) FROM command_execution_log l "
                       "JOIN command_queue q USING (message_id)"),
            "default_handler execute success {\"file_uuid\": \"v\", \"duration_ms\": 1500} NULL 1500 42 t");

  // Pending writes "processing" and "unknown"; a message id with no row still gets its log row.
  CommandResult pending;
  pending.status = CommandStatus::kPending;
  // Committing an id with no queue row still succeeds.
  ASSERT_TRUE(queue().commit("nobody", pending).ok());
  EXPECT_EQ(db_.scalar("SELECT status || ' ' || (result IS NULL) FROM command_execution_log "
                       "WHERE message_id = 'nobody'"),
            "unknown true");
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM command_queue WHERE message_id = 'nobody'"), "0");
}

TEST_F(CommandQueueTest, FailSetsErrorAndRaisesRetryCountWithoutLogRow) {
  insert("m", ", retry_count", ", 1");
  insert("null-count", ", retry_count", ", NULL");
  // fail adds one to retry_count, so 1 becomes 2, while NULL stays NULL. An unknown id succeeds
  // and changes nothing.
  ASSERT_TRUE(queue().fail("m", "Pipeline processing error: Video not found").ok());
  ASSERT_TRUE(queue().fail("null-count", "x").ok());
  ASSERT_TRUE(queue().fail("nobody", "x").ok());
  EXPECT_EQ(db_.scalar("SELECT status || ' ' || retry_count || ' ' || last_error || ' ' || "
                       "(processing_completed_at IS NOT NULL) FROM command_queue WHERE message_id = 'm'"),
            "failed 2 Pipeline processing error: Video not found true");
  EXPECT_EQ(db_.scalar("SELECT coalesce(retry_count::text, 'NULL') FROM command_queue "
                       "WHERE message_id = 'null-count'"),
            "NULL");
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM command_execution_log"), "0");
}

TEST_F(CommandQueueTest, ResetReturnsOnlyExpiredClaimsBelowTheirLimit) {
  struct Row {
    const char* id;
    const char* status;
    const char* timeout;
    const char* retry;
    const char* max;
    const char* expected;  // status and retry_count afterwards
  };
  // Only rows still processing whose timeout_at has passed and whose retry_count is below
  // max_retries are reset, in any queue. They go back to pending with retry_count raised by one. A
  // NULL in any of these columns keeps the row as it is, and at-limit stays because 3 is not below
  // 3. So 2 rows are reset.
  const Row rows[] = {
      {"expired", "processing", "now() - interval '1 second'", "0", "3", "pending 1"},
      {"other-queue", "processing", "now() - interval '1 second'", "2", "3", "pending 3"},
      {"at-limit", "processing", "now() - interval '1 hour'", "3", "3", "processing 3"},
      {"not-expired", "processing", "now() + interval '1 hour'", "0", "3", "processing 0"},
      {"no-timeout", "processing", "NULL", "0", "3", "processing 0"},
      {"null-retry", "processing", "now() - interval '1 second'", "NULL", "3", "processing NULL"},
      {"null-max", "processing", "now() - interval '1 second'", "0", "NULL", "processing 0"},
      {"failed", "failed", "now() - interval '1 second'", "0", "3", "failed 0"},
  };
  for (const Row& r : rows) {
    db_.exec(fmt::format("INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, value, "
                         "status, timeout_at, retry_count, max_retries, consumer_id, processing_started_at) "
                         "VALUES ('{}', '{}', 'internal', 'internal', '{{}}', '{}', {}, {}, {}, 'w', now())",
                         r.id, std::string(r.id) == "other-queue" ? "other" : "pipeline.commands", r.status,
                         r.timeout, r.retry, r.max));
  }
  auto reset = CommandQueue::reset_timed_out(db_.pool());
  ASSERT_TRUE(reset.ok());
  EXPECT_EQ(*reset, 2);
  for (const Row& r : rows) {
    EXPECT_EQ(db_.scalar(fmt::format("SELECT status || ' ' || coalesce(retry_count::text, 'NULL') FROM "
                                     "command_queue WHERE message_id = '{}'",
                                     r.id)),
              r.expected)
        << r.id;
  }
  // concat_ws skips NULLs, so "" means the reset cleared consumer_id, processing_started_at and
  // timeout_at.
  EXPECT_EQ(db_.scalar("SELECT concat_ws(',', consumer_id, processing_started_at, timeout_at) FROM command_queue "
                       "WHERE message_id = 'expired'"),
            "");
}

TEST_F(CommandQueueTest, RouteTableMustLoad) {
  // Two active routes share a type and category, and only one is loaded: 'later', with priority 1
  // and billing_required false. The inactive 'bogus' row has a type that cannot parse, yet create
  // still succeeds.
  db_.exec("INSERT INTO queue_routes (command_type, command_category, queue_name, handler, priority, "
           "billing_required) VALUES ('internal', 'pipeline_vectorize', 'pipeline.commands', 'h', 7, NULL), "
           "('internal', 'pipeline_vectorize', 'pipeline.commands', 'later', 1, false)");
  db_.exec("INSERT INTO queue_routes (command_type, command_category, queue_name, handler, active) "
           "VALUES ('bogus', NULL, 'q', 'h', false)");
  auto q = CommandQueue::create(db_.pool());
  ASSERT_TRUE(q.ok());
  ASSERT_EQ(q->router().routes().size(), 1u);
  const QueueRoute& route = q->router().routes().begin()->second;
  EXPECT_EQ(route.handler, "later");
  EXPECT_EQ(route.priority.level, 1);
  EXPECT_FALSE(route.billing_required);

  struct Case {
    const char* name;
    const char* sql;
    const char* error;
  };
  // Each case damages the route table in one transaction. create must then fail with an error
  // starting with the given text. The 'q' rows are deleted afterwards so they do not carry into
  // the next case.
  const Case cases[] = {
      {"unparsable_type", "INSERT INTO queue_routes (command_type, command_category, queue_name, handler) "
                          "VALUES ('Internal', 'pipeline_vectorize', 'q', 'h')",
       "Invalid command type: Internal"},
      {"missing_category", "INSERT INTO queue_routes (command_type, command_category, queue_name, handler) "
                           "VALUES ('internal', NULL, 'q', 'h')",
       "Invalid command type: missing category"},
      // Every row is decoded before any is parsed: a later row that does not
      // decode is reported before an earlier one that does not parse.
      {"decoded_before_parsed",
       "ALTER TABLE queue_routes ALTER COLUMN handler DROP NOT NULL; "
       "INSERT INTO queue_routes (command_type, command_category, queue_name, handler) "
       "VALUES ('Internal', 'pipeline_vectorize', 'q', 'h'); "
       "INSERT INTO queue_routes (command_type, command_category, queue_name, handler) "
       "VALUES ('internal', 'pipeline_vectorize', 'q', NULL)",
       "Database error: "},
      {"broken_table", "ALTER TABLE queue_routes RENAME COLUMN handler TO handler_name", "Database error: "},
  };
  for (const Case& c : cases) {
    db_.exec("BEGIN; " + std::string(c.sql) + "; COMMIT");
    auto broken = CommandQueue::create(db_.pool());
    ASSERT_FALSE(broken.ok()) << c.name;
    // rfind from position 0 returns 0 only when the message begins with the expected text.
    EXPECT_EQ(broken.error().display().rfind(c.error, 0), 0u) << c.name << ": " << broken.error().display();
    db_.exec("DELETE FROM queue_routes WHERE queue_name = 'q'");
  }
}

}  // namespace
}  // namespace orvantis::command
