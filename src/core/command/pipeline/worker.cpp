#include "core/command/pipeline/worker.h"

#include <uuid/uuid.h>

#include <exception>
#include <thread>

#include "core/command/queue.h"
#include "core/db/postgres_db.h"
#include "core/log.h"
#include "core/pipeline/mark_complete.h"
#include "core/pipeline/rule1_step.h"
#include "core/pipeline/store_asrx.h"

namespace orvantis::command::pipeline {
namespace {

std::string new_worker_id() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Logs the operation's start and keeps only the outermost message of a failure.
template <class Step>
CommandStatusResult run_operation(std::string_view message, const std::string& file_uuid, Step step) {
  log::debug(message, {{"file_uuid", file_uuid}});
  Status done = step();
  if (!done.ok()) return CommandError::processing(done.error().message());
  return {};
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
      if (polled && *polled > 0) {
        log::debug("Processed pipeline commands", {log::field("count", *polled)});
      } else if (!polled) {
        log::error("Error processing pipeline commands", {{"error", polled.error().debug()}});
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
    CommandStatusResult outcome =
        command.message.ok() ? handle_command(command.message.value()) : CommandStatusResult(command.message.error());
    if (outcome.ok()) continue;

    const CommandError& error = outcome.error();
    log::error("Pipeline command failed", {{"message_id", command.message_id}, {"error", error.debug()}});
    auto fail_queue = CommandQueue::create(pool_);
    if (!fail_queue) return std::move(fail_queue).error();
    if (auto failed = fail_queue->fail(command.message_id, error.display()); !failed) {
      log::error("Failed to mark command as failed", {{"error", failed.error().debug()}});
    }
  }
  return claimed->size();
}

CommandStatusResult PipelineWorker::handle_command(const CommandMessage& message) {
  const Json& payload = message.command.payload;
  auto member = payload.is_object() ? payload.find("file_uuid") : payload.end();
  if (member == payload.end() || !member->is_string()) return CommandError::missing_payload("file_uuid");
  const std::string& file_uuid = member->get_ref<const std::string&>();

  log::info("Processing pipeline command", {{"message_id", message.message_id}, {"file_uuid", file_uuid}});
  const auto started = std::chrono::steady_clock::now();

  const CommandType& type = message.command.command_type;
  CommandStatusResult outcome;
  if (type.kind != CommandType::Kind::kInternal) {
    log::warn("Non-internal command received in pipeline queue",
              {{"message_id", message.message_id}, {"command_type", type.debug()}});
    outcome = CommandError::invalid_command_type(type.debug());
  } else {
    switch (*type.internal_category()) {
      case InternalCommandCategory::kPipelineStoreASRX:
        outcome = execute_store_asrx(file_uuid);
        break;
      case InternalCommandCategory::kPipelineExecuteRule1:
        outcome = execute_rule1(file_uuid);
        break;
      case InternalCommandCategory::kPipelineMarkComplete:
        outcome = execute_mark_complete(file_uuid);
        break;
      default:
        log::warn("Unknown pipeline command type",
                  {{"message_id", message.message_id}, {"command_type", std::string(type.category_debug())}});
        outcome = CommandError::invalid_command_type(std::string(type.category_debug()));
    }
  }

  const std::int64_t duration_ms = elapsed_ms(started);
  if (!outcome.ok()) {
    log::error("Pipeline command failed", {{"message_id", message.message_id},
                                           {"file_uuid", file_uuid},
                                           log::field("duration_ms", duration_ms),
                                           {"error", outcome.error().debug()}});
    return outcome;
  }

  log::info("Pipeline command completed",
            {{"message_id", message.message_id}, {"file_uuid", file_uuid}, log::field("duration_ms", duration_ms)});
  auto queue = CommandQueue::create(pool_);
  if (!queue) return std::move(queue).error();
  Json result;
  result["file_uuid"] = file_uuid;
  result["duration_ms"] = duration_ms;
  CommandResult completed;
  completed.status = CommandStatus::kCompleted;
  completed.result = std::move(result);
  completed.duration_ms = duration_ms;
  return queue->commit(message.message_id, completed);
}

CommandStatusResult PipelineWorker::execute_store_asrx(const std::string& file_uuid) {
  return run_operation("Executing StoreASRX", file_uuid, [&] {
    return orvantis::pipeline::store_asrx_chunks(db::PostgresDb::from_pool(pool_), file_uuid);
  });
}

CommandStatusResult PipelineWorker::execute_rule1(const std::string& file_uuid) {
  return run_operation("Executing Rule1", file_uuid, [&] {
    return orvantis::pipeline::execute_rule1(db::PostgresDb::from_pool(pool_), file_uuid);
  });
}

CommandStatusResult PipelineWorker::execute_mark_complete(const std::string& file_uuid) {
  return run_operation("Executing MarkComplete", file_uuid, [&] {
    return orvantis::pipeline::mark_complete(db::PostgresDb::from_pool(pool_), file_uuid);
  });
}

}  // namespace orvantis::command::pipeline
