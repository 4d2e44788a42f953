// The dispatch of one claimed pipeline command: the payload check, the seven
// step operations, the timing and the completion record.
#include <fmt/format.h>

#include <chrono>

#include "core/chunk/rule3_moment.h"
#include "core/command/pipeline/worker.h"
#include "core/command/queue.h"
#include "core/db/postgres_db.h"
#include "core/log.h"
#include "core/pipeline/mark_complete.h"
#include "core/pipeline/phase1.h"
#include "core/pipeline/reindex.h"
#include "core/pipeline/rule1_step.h"
#include "core/pipeline/store_asrx.h"
#include "core/pipeline/vectorize.h"

namespace orvantis::command::pipeline {
namespace {

// Milliseconds on the monotonic clock since start, truncated, so wall-clock changes do not skew
// the recorded duration.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Logs the operation's start and keeps only the outermost message of a failure.
template <class Step>
CommandStatusResult run_operation(std::string_view message, const std::string& file_uuid, Step step) {
  log::debug(message, {{"file_uuid", file_uuid}});
  Status done = step();
  // The original error kind is not kept: every step failure becomes ProcessingError.
  if (!done.ok()) return CommandError::processing(done.error().message());
  return {};
}

}  // namespace

CommandStatusResult PipelineWorker::handle_command(const CommandMessage& message) {
  const Json& payload = message.command.payload;
  // A payload that is not an object, lacks file_uuid or holds a non-string there fails with
  // MissingPayload("file_uuid"). This happens before any logging or timing, so this path skips the
  // failure log below.
  auto member = payload.is_object() ? payload.find("file_uuid") : payload.end();
  if (member == payload.end() || !member->is_string()) return CommandError::missing_payload("file_uuid");
  // A reference into the payload, valid for as long as message lives, which outlasts this call.
  const std::string& file_uuid = member->get_ref<const std::string&>();

  log::info("Processing pipeline command", {{"message_id", message.message_id}, {"file_uuid", file_uuid}});
  const auto started = std::chrono::steady_clock::now();

  const CommandType& type = message.command.command_type;
  CommandStatusResult outcome;
  // Only internal commands carry a pipeline category. Anything else is rejected, but it is still
  // timed and logged as a failure below.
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
      case InternalCommandCategory::kPipelineVectorize:
        outcome = execute_vectorize(file_uuid);
        break;
      case InternalCommandCategory::kPipelinePhase1Pack:
        outcome = execute_phase1(file_uuid);
        break;
      case InternalCommandCategory::kPipelineMarkComplete:
        outcome = execute_mark_complete(file_uuid);
        break;
      case InternalCommandCategory::kPipelineExecuteRule3:
        outcome = execute_rule3(file_uuid);
        break;
      case InternalCommandCategory::kPipelineReindexEmbeddings:
        outcome = execute_reindex(file_uuid);
        break;
      // Other internal categories are not pipeline steps and fail as InvalidCommandType with the
      // category's debug text.
      default:
        log::warn("Unknown pipeline command type",
                  {{"message_id", message.message_id}, {"command_type", std::string(type.category_debug())}});
        outcome = CommandError::invalid_command_type(std::string(type.category_debug()));
    }
  }

  // Measured once after the step, so the failure log, the success log and the completion record
  // share one duration, which excludes the commit below.
  const std::int64_t duration_ms = elapsed_ms(started);
  if (!outcome.ok()) {
    log::error("Pipeline command failed", {{"message_id", message.message_id},
                                           {"file_uuid", file_uuid},
                                           log::field("duration_ms", duration_ms),
                                           {"error", outcome.error().debug()}});
    // A failed command is returned without touching the queue; process_commands then marks it
    // failed.
    return outcome;
  }

  log::info("Pipeline command completed",
            {{"message_id", message.message_id}, {"file_uuid", file_uuid}, log::field("duration_ms", duration_ms)});
  // A fresh queue reloads the route table from the database on each completion. If that load
  // fails, the step's work is already done but this command is returned as failed.
  auto queue = CommandQueue::create(pool_);
  if (!queue) return std::move(queue).error();
  Json result;
  result["file_uuid"] = file_uuid;
  result["duration_ms"] = duration_ms;
  // The recorded result looks like {"file_uuid":"...","duration_ms":1234}. Cost and token usage
  // are left as the struct's defaults.
  CommandResult completed;
  completed.status = CommandStatus::kCompleted;
  completed.result = std::move(result);
  completed.duration_ms = duration_ms;
  // commit updates the queue row and then writes the execution log; its database error becomes
  // this command's error.
  return queue->commit(message.message_id, completed);
}

CommandStatusResult PipelineWorker::execute_store_asrx(const std::string& file_uuid) {
  return run_operation("Executing StoreASRX", file_uuid, [&] {
    // Steps that use the database get a handle made from the worker's pool on each call.
    // Vectorize, Phase1 and Reindex are given only the file id.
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

CommandStatusResult PipelineWorker::execute_vectorize(const std::string& file_uuid) {
  return run_operation("Executing Vectorize", file_uuid,
                       [&] { return orvantis::pipeline::vectorize_chunks(file_uuid); });
}

CommandStatusResult PipelineWorker::execute_phase1(const std::string& file_uuid) {
  return run_operation("Executing Phase1", file_uuid, [&] { return orvantis::pipeline::run_phase1(file_uuid); });
}

CommandStatusResult PipelineWorker::execute_rule3(const std::string& file_uuid) {
  // The explicit Status return type lets both branches return the same type.
  return run_operation("Executing Rule3", file_uuid, [&]() -> Status {
    auto created = chunk::rule3_moment::execute_rule3_moment(db::PostgresDb::from_pool(pool_), file_uuid);
    // This context becomes the outermost message, so the ProcessingError reads "Rule 3 moment
    // chunks failed" and the underlying cause is dropped.
    if (!created.ok()) return std::move(created).error().context("Rule 3 moment chunks failed");
    // Only Rule 3 reports a count, for example "Rule 3 completed: 12 moment chunks for
    // <file_uuid>".
    log::print_out(fmt::format("Rule 3 completed: {} moment chunks for {}", *created, file_uuid));
    return {};
  });
}

CommandStatusResult PipelineWorker::execute_reindex(const std::string& file_uuid) {
  return run_operation("Executing ReindexEmbeddings", file_uuid,
                       [&] { return orvantis::pipeline::reindex_embeddings(file_uuid); });
}

}  // namespace orvantis::command::pipeline
