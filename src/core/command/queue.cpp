/*
 * Moves commands through the command_queue table. consume claims a batch of due pending rows for
 * one consumer and decodes them. commit records a finished command and appends a
 * command_execution_log row, fail marks one command failed, and reset_timed_out returns stale
 * claims to pending. Each CommandQueue carries a route table loaded from the database when it is
 * created, and decoding uses it to parse command types.
 */
#include "core/command/queue.h"

#include "core/clock.h"
#include "core/db/pg/row_reader.h"
#include "core/log.h"

namespace orvantis::command {

// The inner select takes due pending rows of one queue, lowest priority value first and then
// oldest; SKIP LOCKED lets concurrent workers claim disjoint rows without waiting. The outer
// update marks them processing and sets timeout_at to now plus $5 seconds, so 3600 gives one hour.
// The RETURNING order must match the reads in decode.
const char* const CommandQueue::kClaim =
    "UPDATE command_queue SET status = 'processing', consumer_group = $1, consumer_id = $2, "
    "processing_started_at = NOW(), timeout_at = NOW() + ($5::bigint * INTERVAL '1 second') "
    "WHERE message_id IN ( SELECT message_id FROM command_queue WHERE queue_name = $3 "
    "AND status = 'pending' AND (scheduled_at IS NULL OR scheduled_at <= NOW()) "
    "ORDER BY priority ASC, created_at ASC LIMIT $4 FOR UPDATE SKIP LOCKED ) "
    "RETURNING message_id, queue_name, queue_type, command_type, command_category, command_action, key, "
    "value, priority, request_id, key_id, billing_context, token_usage, cost_usd, status, consumer_group, "
    "consumer_id, retry_count, max_retries, last_error, created_at, scheduled_at, processing_started_at, "
    "processing_completed_at";

// $2 is the stored status text. Token usage and cost overwrite whatever the row held, including
// with NULL.
const char* const CommandQueue::kCommit =
    "UPDATE command_queue SET status = $2, processing_completed_at = $3, token_usage = $4, cost_usd = $5 "
    "WHERE message_id = $1";

const char* const CommandQueue::kLog =
    "INSERT INTO command_execution_log ( message_id, handler, action, status, result, error_message, "
    "duration_ms, tokens_used, cost_usd, executed_at ) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";

// A failure also counts as a retry, but the row leaves processing, so kReset never picks it up
// again.
const char* const CommandQueue::kFail =
    "UPDATE command_queue SET status = 'failed', processing_completed_at = $3, last_error = $2, "
    "retry_count = retry_count + 1 WHERE message_id = $1";

// Only processing rows past timeout_at with retries left go back to pending; a row at max_retries
// stays in processing. Each reset adds one retry, so with max_retries 3 and a count starting at 0,
// a command can be reset at most three times.
const char* const CommandQueue::kReset =
    "UPDATE command_queue SET status = 'pending', consumer_id = NULL, consumer_group = NULL, "
    "processing_started_at = NULL, timeout_at = NULL, retry_count = retry_count + 1 "
    "WHERE status = 'processing' AND timeout_at IS NOT NULL AND timeout_at < NOW() "
    "AND retry_count < max_retries";

namespace {

// The values of one claimed row, in the order of the claim's RETURNING list.
struct CommandMessageRow {
  std::string message_id;
  std::string queue_name;
  std::string queue_type;
  std::string command_type;
  std::optional<std::string> command_category;
  std::optional<std::string> command_action;
  std::optional<std::string> key;
  Json value;
  std::optional<std::int16_t> priority;
  std::optional<std::string> request_id;
  std::optional<std::string> key_id;
  std::optional<Json> billing_context;
  std::optional<Json> token_usage;
  std::optional<double> cost_usd;
  std::optional<std::string> status;
  std::optional<std::string> consumer_group;
  std::optional<std::string> consumer_id;
  std::optional<std::int32_t> retry_count;
  std::optional<std::int32_t> max_retries;
  std::optional<std::string> last_error;
  std::optional<Timestamp> created_at;
  std::optional<Timestamp> scheduled_at;
  std::optional<Timestamp> processing_started_at;
  std::optional<Timestamp> processing_completed_at;
};

Result<CommandMessageRow> decode(pg::Row row) {
  using S = std::string;
  using OS = std::optional<std::string>;
  using OT = std::optional<Timestamp>;
  pg::RowReader r(row);
  // List-initialization evaluates these next() calls left to right, which keeps them in column
  // order; a parenthesized argument list would not guarantee that order.
  CommandMessageRow m{
      r.next<S>(),  r.next<S>(),  r.next<S>(),  r.next<S>(),
      r.next<OS>(), r.next<OS>(), r.next<OS>(), r.next<Json>(),
      r.next<std::optional<std::int16_t>>(),
      r.next<OS>(), r.next<OS>(), r.next<std::optional<Json>>(), r.next<std::optional<Json>>(),
      r.next<std::optional<double>>(),
      r.next<OS>(), r.next<OS>(), r.next<OS>(),
      r.next<std::optional<std::int32_t>>(), r.next<std::optional<std::int32_t>>(),
      r.next<OS>(), r.next<OT>(), r.next<OT>(), r.next<OT>(), r.next<OT>(),
  };
  ORV_TRY(r.status());
  return m;
}

// Turns one decoded row into a message. The command type comes from the route table, and key,
// request_id, key_id and the billing context become metadata entries only when present.
Result<CommandMessage, CommandError> row_to_message(CommandMessageRow row) {
  auto type = CommandRouter::parse_command_type(row.command_type, row.command_category);
  if (!type) return std::move(type).error();

  std::map<std::string, std::string> metadata;
  if (row.key) metadata.emplace("key", *row.key);
  if (row.request_id) metadata.emplace("request_id", *row.request_id);
  if (row.key_id) metadata.emplace("key_id", *row.key_id);
  if (row.billing_context) {
    auto billing = BillingContext::from_json(*row.billing_context);
    // A billing context that does not parse makes only this message a Serialization error, not the
    // whole claim.
    if (!billing) return CommandError::serialization(billing.error().full());
    // Stored as re-serialized text, so the metadata holds the parsed form rather than the raw
    // column.
    metadata.emplace("billing_context", billing->to_json_text());
  }

  return CommandMessage{
      .message_id = std::move(row.message_id),
      .queue_name = std::move(row.queue_name),
      .queue_type = std::move(row.queue_type),
      .command = Command{*type, std::move(row.value), std::move(metadata),
                         CommandPriority::from_stored(row.priority)},
      .status = status_from_queue_text(row.status),
      .retry_count = row.retry_count,
      .last_error = std::move(row.last_error),
      .created_at = row.created_at.value_or(now_utc()),
      .scheduled_at = row.scheduled_at,
      .processing_started_at = row.processing_started_at,
      .processing_completed_at = row.processing_completed_at,
  };
}

}  // namespace

Result<CommandQueue, CommandError> CommandQueue::create(std::shared_ptr<pg::Pool> pool) {
  CommandRouter router;
  if (auto loaded = router.load_from_db(pool); !loaded) return std::move(loaded).error();
  return CommandQueue(std::move(pool), std::move(router));
}

Result<std::vector<ClaimedCommand>, CommandError> CommandQueue::consume(const std::string& queue_name,
                                                                        const ConsumeOptions& options) {
  auto rows = pool_->execute(kClaim, {
                                         pg::Param::text(options.consumer_group),
                                         pg::Param::text(options.consumer_id),
                                         pg::Param::text(queue_name),
                                         pg::Param::int8(options.batch_size),
                                         pg::Param::int8(options.timeout_secs),
                                     });
  if (!rows) return CommandError::database(rows.error());

  // Decode every row first: a row that does not decode fails the claim.
  std::vector<CommandMessageRow> decoded;
  decoded.reserve(rows->size());
  for (pg::Row row : *rows) {
    auto d = decode(row);
    if (!d) return CommandError::database(d.error());
    decoded.push_back(std::move(d).value());
  }

  std::vector<ClaimedCommand> claimed;
  claimed.reserve(decoded.size());
  for (CommandMessageRow& row : decoded) {
    // The id is copied before the row is moved, so it survives even when row_to_message fails,
    // which lets the caller fail that command.
    std::string id = row.message_id;
    claimed.push_back(ClaimedCommand{std::move(id), row_to_message(std::move(row))});
  }
  log::debug("Consumed messages from queue", {{"queue", queue_name}, log::field("count", claimed.size())});
  return claimed;
}

CommandStatusResult CommandQueue::commit(const std::string& message_id, const CommandResult& result) {
  const pg::Param now = pg::Param::timestamptz(now_utc());
  const pg::Param id = pg::Param::text(message_id);
  // cost and now are shared by the queue update and the log row, so both record the same values.
  const pg::Param cost = result.cost_usd ? pg::Param::float8(*result.cost_usd) : pg::Param::null(pg::oid::kFloat8);
  // In the queue, tokens are stored as JSON, so 120 becomes {"total_tokens":120}; the log keeps
  // the bare integer.
  const pg::Param tokens_json =
      result.tokens_used ? pg::Param::jsonb(Json{{"total_tokens", *result.tokens_used}}) : pg::Param::null(pg::oid::kJsonb);

  // The queue update runs before the log insert, and a failed update returns before any log row is
  // written.
  auto updated = pool_->execute(kCommit, {id, pg::Param::text(status_queue_text(result.status)), now, tokens_json, cost});
  if (!updated) return CommandError::database(updated.error());

  auto logged = pool_->execute(
      kLog, {
                id,
                pg::Param::text("default_handler"),
                pg::Param::text("execute"),
                pg::Param::text(status_log_text(result.status)),
                result.result ? pg::Param::jsonb(*result.result) : pg::Param::null(pg::oid::kJsonb),
                result.error ? pg::Param::text(*result.error) : pg::Param::null(pg::oid::kText),
                // The log keeps the low 32 bits of the duration.
                result.duration_ms ? pg::Param::int4(static_cast<std::int32_t>(*result.duration_ms))
                                   : pg::Param::null(pg::oid::kInt4),
                result.tokens_used ? pg::Param::int4(*result.tokens_used) : pg::Param::null(pg::oid::kInt4),
                cost,
                now,
            });
  if (!logged) return CommandError::database(logged.error());

  log::info("Message processed successfully",
            {{"message_id", message_id}, {"status", std::string(status_debug(result.status))}});
  return {};
}

CommandStatusResult CommandQueue::fail(const std::string& message_id, const std::string& error) {
  // The parameters are the id, the error text and the time, matching $1, $2 and $3 of kFail.
  auto updated = pool_->execute(
      kFail, {pg::Param::text(message_id), pg::Param::text(error), pg::Param::timestamptz(now_utc())});
  if (!updated) return CommandError::database(updated.error());
  log::warn("Command marked as failed", {{"message_id", message_id}, {"error", error}});
  return {};
}

Result<std::int64_t> CommandQueue::reset_timed_out(const std::shared_ptr<pg::Pool>& pool) {
  auto rows = ORV_TRY(pool->execute(kReset));
  // The number of rows reset, which is zero when nothing has timed out.
  return rows.affected();
}

}  // namespace orvantis::command
