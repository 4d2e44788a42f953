// CommandQueue: the worker's access to `command_queue` and
// `command_execution_log`: claim due commands, record a completion with a log
// row, record a failure, and return expired claims to the queue.
//
// A queue is built for one use (a poll, a completion or a failure): building it
// loads the route table, and fails when that table does not load. Each
// statement takes a connection from the pool for itself; statements are not
// grouped in transactions. Several claims may run at once, in this process or
// others: each due row goes to one claim only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/command/error.h"
#include "core/command/router.h"
#include "core/command/types.h"
#include "core/db/pg/pool.h"

namespace orvantis::command {

// One claimed row: the command it converts to, or why it does not convert
// (its type or category does not parse, or its billing context does not read).
struct ClaimedCommand {
  std::string message_id;
  Result<CommandMessage, CommandError> message;
};

class CommandQueue {
 public:
  // Loads the route table; its error is returned and no queue is made.
  static Result<CommandQueue, CommandError> create(std::shared_ptr<pg::Pool> pool);

  // Claims up to `options.batch_size` pending, due commands of `queue_name`,
  // lowest priority value first, then oldest, skipping rows locked by other
  // claims, and marks them processing for `options.consumer_id` until
  // `options.timeout_secs` from now. Rows come back in the order the database
  // returns them. Each row is converted on its own: one that does not convert
  // is returned with its error and does not affect the others. Fails with
  // Database when the statement fails or a row does not decode; the rows it
  // claimed then stay claimed until the reset returns them.
  Result<std::vector<ClaimedCommand>, CommandError> consume(const std::string& queue_name,
                                                            const ConsumeOptions& options);

  // Writes the final status, completion time, token usage and cost, then
  // appends one `command_execution_log` row. Fails with Database; when the
  // second statement fails the first stays in effect.
  CommandStatusResult commit(const std::string& message_id, const CommandResult& result);

  // Marks the command failed with `error` as `last_error` and raises its
  // retry count. Fails with Database.
  CommandStatusResult fail(const std::string& message_id, const std::string& error);

  // Returns every processing command (of any queue) whose claim has expired to
  // pending while its retry count is below its limit. Gives the rows changed.
  static Result<std::int64_t> reset_timed_out(const std::shared_ptr<pg::Pool>& pool);

  const CommandRouter& router() const { return router_; }

  // The statements, as sent ($1.. bound as the methods above describe).
  static const char* const kClaim;   // $1 group, $2 consumer, $3 queue, $4 batch, $5 time-out
  static const char* const kCommit;  // $1 id, $2 status, $3 time, $4 token usage, $5 cost
  static const char* const kLog;     // the ten execution-log columns
  static const char* const kFail;    // $1 id, $2 error, $3 time
  static const char* const kReset;

 private:
  CommandQueue(std::shared_ptr<pg::Pool> pool, CommandRouter router)
      : pool_(std::move(pool)), router_(std::move(router)) {}

  std::shared_ptr<pg::Pool> pool_;
  CommandRouter router_;
};

}  // namespace orvantis::command
