#include "support/pipeline_command.h"

#include <chrono>

#include "support/worker_process.h"

namespace orvantis::testing {

void queue_pipeline_command(TestDatabase& db, const std::string& message_id, const std::string& category,
                            const std::string& file_uuid) {
  db.exec("INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, command_category, value) "
          "VALUES ($1, 'pipeline.commands', 'internal', 'internal', $2, jsonb_build_object('file_uuid', $3::text))",
          {pg::Param::text(message_id), pg::Param::text(category), pg::Param::text(file_uuid)});
}

std::string run_pipeline_command(TestDatabase& db, const std::string& message_id, const std::string& category,
                                 const std::string& file_uuid, std::chrono::seconds wait) {
  queue_pipeline_command(db, message_id, category, file_uuid);
  // A completion is written in two steps, the status and then the log row:
  // wait for both, so callers can check the log as soon as this returns.
  const std::string query =
      "SELECT q.status || ' | ' || coalesce(q.last_error, '-') FROM command_queue q "
      "WHERE q.message_id = $1 AND (q.status = 'failed' OR (q.status = 'completed' AND EXISTS "
      "(SELECT 1 FROM command_execution_log l WHERE l.message_id = q.message_id)))";
  std::string outcome;
  eventually([&] { return !(outcome = db.scalar(query, {pg::Param::text(message_id)})).empty(); },
             wait);
  return outcome;
}

}  // namespace orvantis::testing
