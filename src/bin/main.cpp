// pipeline_worker: claims pipeline commands from PostgreSQL and runs their
// steps, one at a time, until the process is killed.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/command/pipeline/worker.h"
#include "core/command/recovery.h"
#include "core/config.h"
#include "core/db/pg/pool.h"
#include "core/dotenv.h"
#include "core/log.h"

namespace {

using namespace orvantis;

// "Error: outer", then the causes beneath it, numbered when there are several.
void report_startup_error(const Error& error) {
  std::vector<std::string> chain = error.chain();
  std::string text = "Error: " + chain.front() + "\n";
  if (chain.size() > 1) {
    text += "\nCaused by:\n";
    for (std::size_t i = 1; i < chain.size(); ++i) {
      text += chain.size() > 2 ? fmt::format("    {}: {}\n", i - 1, chain[i]) : fmt::format("    {}\n", chain[i]);
    }
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int run() {
  // A reader of our output that goes away must not end the worker: writes to
  // it then fail quietly instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  log::init();
  log::info("Pipeline Worker starting...");
  dotenv::load();

  auto pool = pg::Pool::open(config::database_url(), command::pipeline::PipelineWorker::pool_options());
  if (!pool) {
    report_startup_error(std::move(pool).error().context("Failed to connect to database"));
    return 1;
  }
  log::info("Connected to database");
  command::start_recovery_task(*pool);

  command::pipeline::PipelineWorker worker(std::move(pool).value());
  log::info("Pipeline Worker started, polling for commands...");
  worker.start();
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    report_startup_error(orvantis::Error(e.what()));
    return 1;
  }
}
