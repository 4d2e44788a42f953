#include "support/pipeline_command.h"

#include <chrono>

#include "support/worker_process.h"

namespace orvantis::testing {

std::string run_pipeline_command(TestDatabase& db, const std::string& message_id, const std::string& category,
                                 const std::string& file_uuid) {
  db.exec("INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, command_category, value) "
          "VALUES ($1, 'pipeline.commands', 'internal', 'internal', $2, jsonb_build_object('file_uuid', $3::text))",
          {pg::Param::text(message_id), pg::Param::text(category), pg::Param::text(file_uuid)});
  const std::string query =
      "SELECT status || ' | ' || coalesce(last_error, '-') FROM command_queue "
      "WHERE message_id = $1 AND status IN ('completed', 'failed')";
  std::string outcome;
  eventually([&] { return !(outcome = db.scalar(query, {pg::Param::text(message_id)})).empty(); },
             std::chrono::seconds(20));
  return outcome;
}

}  // namespace orvantis::testing
