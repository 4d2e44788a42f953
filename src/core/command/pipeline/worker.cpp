/*
 * Runs the pipeline worker's endless poll. Each round builds a command queue from the shared pool,
 * claims a batch under this worker's random id, and hands each decoded message to handle_command
 * inside an exception barrier. Commands that end in error are marked failed in the queue.
 * Successful commands are committed inside handle_command itself, so this loop writes only the
 * failures.
 */
#include "core/command/pipeline/worker.h"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include <exception>
#include <thread>

#include "core/command/queue.h"
#include "core/debug_string.h"
#include "core/log.h"

namespace orvantis::command::pipeline {
namespace {

// A random version-4 UUID in lower-case 36-character form; the buffer holds 36 characters plus the
// terminator.
std::string new_worker_id() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// Whatever escapes one command's handling becomes that command's error, so the
// rest of the batch is still handled. The exception's text is quoted as an
// excerpt with escapes: it may be long, or hold a peer's text.
template <class Handle>
CommandStatusResult handled_without_escape(Handle handle) {
  try {
    return handle();
  } catch (const std::exception& e) {
    return CommandError::processing(fmt::format("Unexpected exception: {}", debug_quoted_excerpt(e.what())));
  } catch (...) {
    return CommandError::processing("Unexpected exception of an unknown type");
  }
}

}  // namespace

PipelineWorker::PipelineWorker(std::shared_ptr<pg::Pool> pool) : pool_(std::move(pool)), worker_id_(new_worker_id()) {}

pg::PoolOptions PipelineWorker::pool_options() {
  pg::PoolOptions options;
  options.max_connections = 10;
  options.min_connections = 0;
  options.acquire_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::minutes(10);
  options.max_lifetime = std::chrono::minutes(30);
  options.test_before_acquire = true;
  return options;
}

ConsumeOptions PipelineWorker::consume_options() const {
  return ConsumeOptions{kConsumerGroup, worker_id_, kClaimTimeoutSecs, kBatchSize, 5000, false};
}

void PipelineWorker::start() {
  log::info("Pipeline worker started", {{"worker_id", worker_id_}});
  for (;;) {
    try {
      auto polled = process_commands();
      // An empty poll logs nothing and only waits the short pause.
      if (polled && *polled > 0) {
        log::debug("Processed pipeline commands", {log::field("count", *polled)});
      } else if (!polled) {
        log::error("Error processing pipeline commands", {{"error", polled.error().debug()}});
        // This 5 s pause comes on top of the 100 ms pause below.
        std::this_thread::sleep_for(kFailedPollPause);
      }
    } catch (const std::exception& e) {
      // Nothing below throws on purpose; keep polling if something does.
      log::error("Error processing pipeline commands", {{"error", e.what()}});
      std::this_thread::sleep_for(kFailedPollPause);
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

Result<std::size_t, CommandError> PipelineWorker::process_commands() {
  auto queue = CommandQueue::create(pool_);
  if (!queue) return std::move(queue).error();
  auto claimed = queue->consume(kQueueName, consume_options());
  if (!claimed) return std::move(claimed).error();

  for (ClaimedCommand& command : *claimed) {
    // A message that failed to decode, because of its route or billing context, skips handling and
    // is failed with its decode error.
    CommandStatusResult outcome =
        command.message.ok() ? handled_without_escape([&] { return handle_command(command.message.value()); })
                             : CommandStatusResult(command.message.error());
    // Successful commands were already committed inside handle_command.
    if (outcome.ok()) continue;

    const CommandError& error = outcome.error();
    log::error("Pipeline command failed", {{"message_id", command.message_id}, {"error", error.debug()}});
    // A new queue is built for each failure, which reloads the routes. If that load fails, the
    // poll stops and the rest of the batch stays claimed.
    auto fail_queue = CommandQueue::create(pool_);
    if (!fail_queue) return std::move(fail_queue).error();
    // If marking the command failed does not work, that is only logged and the loop goes on; the
    // row keeps status processing.
    if (auto failed = fail_queue->fail(command.message_id, error.display()); !failed) {
      log::error("Failed to mark command as failed", {{"error", failed.error().debug()}});
    }
  }
  // Counts every claimed command, including the ones that failed.
  return claimed->size();
}

}  // namespace orvantis::command::pipeline
