/*
 * Runs the reset of expired claims once, logging its outcome, and repeats it forever on a detached
 * thread that no error or exception stops.
 */
#include "core/command/recovery.h"

#include <fmt/format.h>

#include <thread>

#include "core/command/queue.h"
#include "core/log.h"

namespace orvantis::command {

std::int64_t reset_timed_out_commands_once(const std::shared_ptr<pg::Pool>& pool) {
  auto reset = CommandQueue::reset_timed_out(pool);
  if (!reset) {
    log::error(fmt::format("Failed to reset timed out commands: {}", reset.error().full()));
    return 0;
  }
  if (*reset > 0) log::info(fmt::format("Reset {} timed out commands", *reset));
  return *reset;
}

void start_recovery_task(std::shared_ptr<pg::Pool> pool) {
  std::thread([pool = std::move(pool)] {
    // Ticks keep to a schedule counted from the first one.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      try {
        reset_timed_out_commands_once(pool);
      } catch (const std::exception& e) {
        log::error(fmt::format("Failed to reset timed out commands: {}", e.what()));
      }
      // Counting from the last tick keeps the schedule fixed: a run at 0 s taking 10 s still wakes
      // at 300 s.
      next += kRecoveryPeriod;
      std::this_thread::sleep_until(next);
    }
  }).detach();
}

}  // namespace orvantis::command
