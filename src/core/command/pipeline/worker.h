// PipelineWorker: the poll loop of the queue "pipeline.commands" (worker.cpp)
// and the dispatch of one claimed command to its pipeline step (dispatch.cpp).
//
// Commands are handled strictly one after another on the calling thread. The
// worker shares its pool with the recovery task; it keeps no state between
// polls besides its id and the pool. No exception leaves `start`.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "core/command/error.h"
#include "core/command/types.h"
#include "core/db/pg/pool.h"

namespace orvantis::command::pipeline {

inline constexpr const char* kQueueName = "pipeline.commands";
inline constexpr const char* kConsumerGroup = "pipeline_workers";
inline constexpr std::int32_t kBatchSize = 5;
inline constexpr std::int64_t kClaimTimeoutSecs = 3600;
inline constexpr std::chrono::milliseconds kPollPause{100};
inline constexpr std::chrono::seconds kFailedPollPause{5};

class PipelineWorker {
 public:
  // The settings of the worker's own pool: at most 10 connections, none kept
  // at minimum, 30 s to acquire, closed after 10 min idle or 30 min of life,
  // pinged before use, no per-connection set-up (no search path).
  static pg::PoolOptions pool_options();

  // Takes the pool and makes a fresh random worker id. Cannot fail.
  explicit PipelineWorker(std::shared_ptr<pg::Pool> pool);
  virtual ~PipelineWorker() = default;

  const std::string& worker_id() const { return worker_id_; }

  // The endless poll loop: one poll, 5 s more after a failed one, 100 ms.
  [[noreturn]] void start();

  // One poll: claims up to 5 commands and handles them in order, marking each
  // one that fails as failed; an exception escaping one command's handling
  // fails that command with ProcessingError("Unexpected exception: ...").
  // Gives the number claimed; an error means the poll itself failed (route
  // table, claim, or the queue needed to mark a command failed), leaving the
  // unhandled rest of the batch claimed.
  Result<std::size_t, CommandError> process_commands();

  // Checks the payload's "file_uuid", runs the command's step and, on success,
  // records the completion. Returns the error of a command it did not complete.
  // Virtual only so that a test can stand in for the handling of a command.
  virtual CommandStatusResult handle_command(const CommandMessage& message);

  // The pipeline operations: each logs that it starts, runs its step and turns
  // the step's failure into ProcessingError with the outermost message alone.
  CommandStatusResult execute_store_asrx(const std::string& file_uuid);
  CommandStatusResult execute_rule1(const std::string& file_uuid);
  CommandStatusResult execute_vectorize(const std::string& file_uuid);
  CommandStatusResult execute_phase1(const std::string& file_uuid);
  CommandStatusResult execute_mark_complete(const std::string& file_uuid);
  CommandStatusResult execute_rule3(const std::string& file_uuid);
  CommandStatusResult execute_reindex(const std::string& file_uuid);

 private:
  ConsumeOptions consume_options() const;

  std::shared_ptr<pg::Pool> pool_;
  std::string worker_id_;
};

}  // namespace orvantis::command::pipeline
