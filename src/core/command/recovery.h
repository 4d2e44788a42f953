// The recovery task: returns commands whose claim has expired to the queue.
// It runs at once and then every 300 seconds on a fixed schedule, for the
// life of the process, on a thread of its own; it shares only the pool.
#pragma once

#include <chrono>
#include <memory>

#include "core/db/pg/pool.h"

namespace orvantis::command {

inline constexpr std::chrono::seconds kRecoveryPeriod{300};

// One recovery run: the reset statement, then "Reset {} timed out commands"
// when it changed rows, or "Failed to reset timed out commands: {}" when it
// failed. Returns the number of rows changed (0 on failure).
std::int64_t reset_timed_out_commands_once(const std::shared_ptr<pg::Pool>& pool);

// Starts the detached recovery thread. Never fails; nothing waits for it.
void start_recovery_task(std::shared_ptr<pg::Pool> pool);

}  // namespace orvantis::command
