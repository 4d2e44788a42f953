// pipeline_worker: claims pipeline commands from PostgreSQL and runs their
// steps, one at a time, until it is stopped by SIGTERM, SIGINT or SIGHUP, or
// killed.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/command/pipeline/worker.h"
#include "core/command/recovery.h"
#include "core/config.h"
#include "core/db/pg/pool.h"
#include "core/db/schema.h"
#include "core/dotenv.h"
#include "core/log.h"
#include "core/processor/live_children.h"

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

// The signals that stop the worker. One that was ignored when the worker
// started (under nohup, or as a background job of a non-interactive shell)
// stays ignored; the others are blocked here, before any thread exists, so
// that every thread inherits the block (the recovery thread, the database and
// HTTP libraries' own), and one thread takes them with sigwait.
sigset_t block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// On a stop signal: kill the running script's process group, reap the script,
// then end by that same signal, its default action restored, so the exit
// status shows it. The command being handled is not finished: its row stays
// claimed until recovery returns it. An idle worker just ends.
void start_stop_thread(sigset_t set) {
  if (sigisemptyset(&set)) return;
  std::thread([set] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    processor::kill_listed_children_for_exit();
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    // Reached only as PID 1, where the kernel drops a default-action signal
    // that the process sends itself: end with the status a shell would show.
    ::_exit(128 + sig);
  }).detach();
}

// The worker's pool. Its steps name their tables with DATABASE_SCHEMA, so a
// schema that they cannot name is refused before any connection is made.
Result<std::shared_ptr<pg::Pool>> open_pool() {
  ORV_TRY(db::schema::check_schema(config::database_schema()));
  return pg::Pool::open(config::database_url(), command::pipeline::PipelineWorker::pool_options());
}

int run() {
  start_stop_thread(block_stop_signals());
  // A reader of our output that goes away must not end the worker: writes to
  // it then fail quietly instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  log::init();
  log::info("Pipeline Worker starting...");
  dotenv::load();

  auto pool = open_pool();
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
