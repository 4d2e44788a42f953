// Sends one pipeline command to a running worker through the queue table and
// waits for its outcome, for end-to-end tests of the worker binary.
#pragma once

#include <chrono>
#include <string>

#include "support/test_db.h"

namespace orvantis::testing {

// Inserts an internal command of `category` for `file_uuid` into
// "pipeline.commands" under `message_id`, for a running worker to claim.
void queue_pipeline_command(TestDatabase& db, const std::string& message_id, const std::string& category,
                            const std::string& file_uuid);

// Inserts an internal command of `category` for `file_uuid` into
// "pipeline.commands" under `message_id`, then waits up to `wait` until it is
// failed, or completed with its execution log row written. Gives "status | last_error" ("-" for no error), or ""
// when the command was not finished in time.
std::string run_pipeline_command(TestDatabase& db, const std::string& message_id, const std::string& category,
                                 const std::string& file_uuid,
                                 std::chrono::seconds wait = std::chrono::seconds(20));

}  // namespace orvantis::testing
