// The worker's own cost per claimed-and-handled command, against the same
// statements sent bare over one connection, and the claim's cost with a
// million finished rows in the queue against an empty queue.
//
//   cmake --build build --target bench && PIPELINE_BENCH_DATABASE_URL=... build/bench/bench_worker_poll
//   (or: bash scripts/bench worker_poll)
#include <cstdio>

#include "bench_db.h"
#include "core/command/pipeline/worker.h"
#include "core/command/queue.h"
#include "core/db/pg/pool.h"
#include "core/log.h"

using namespace orvantis;
using bench::check;
using bench::seconds_since;

namespace {

// Commands inserted before each timed run; every per-command figure divides by this count.
constexpr int kCommands = 2000;

// The message ids are the prefix followed by 1 to n (for example "bare-1" to "bare-2000"), so each
// run's rows stay distinct from earlier runs' rows. The type 'external' with category
// 'api_request' is the type the bare loop fails with "Invalid command type".
void insert_commands(pg::Connection& c, int n, const std::string& prefix) {
  check(c.execute_script(fmt::format(
            "INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, command_category, value) "
            "SELECT '{}' || i, 'pipeline.commands', 'internal', 'external', 'api_request', "
            "jsonb_build_object('file_uuid', 'video-' || i) FROM generate_series(1, {}) i",
            prefix, n)),
        "insert commands");
}

// What one poll sends for a batch of failed commands, statement for statement.
double bare_statements(pg::Connection& c) {
  // The SQL text is taken from the worker's own constants, so the baseline sends exactly the
  // statements the worker sends.
  const std::string routes = command::CommandRouter::kLoadRoutes;
  const std::string claim = command::CommandQueue::kClaim;
  const std::string fail = command::CommandQueue::kFail;
  auto start = std::chrono::steady_clock::now();
  // Each pass claims a batch of up to 5 rows; the loop ends once a claim fails or returns no rows,
  // so the timing covers draining every pending row.
  for (;;) {
    (void)c.execute(routes);
    auto rows = c.execute(claim, {pg::Param::text("pipeline_workers"), pg::Param::text("bare"),
                                  pg::Param::text("pipeline.commands"), pg::Param::int8(5), pg::Param::int8(3600)});
    if (!rows.ok() || rows->empty()) break;
    // The route load is sent again before each fail, matching the per-command statements of one
    // poll; the first column of the claimed row is passed back as the id to fail.
    for (pg::Row row : *rows) {
      (void)c.execute(routes);
      (void)c.execute(fail, {pg::Param::text(*row.get<std::string>(0)),
                             pg::Param::text("Invalid command type: External { category: ApiRequest }"),
                             pg::Param::timestamptz(now_utc())});
    }
  }
  return seconds_since(start);
}

// Polls until process_commands fails or reports that it handled 0 commands, so the time covers
// draining the queue through the worker's full path.
double worker_polls(const std::shared_ptr<pg::Pool>& pool) {
  command::pipeline::PipelineWorker worker(pool);
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto n = worker.process_commands();
    if (!n.ok() || *n == 0) break;
  }
  return seconds_since(start);
}

// Each round inserts 5 fresh commands whose ids come from the label and the round (for example
// "empty-0-1"). It builds the queue outside the timing and times only consume. The claimed rows
// are then marked completed, so the next round claims only its own 5. The result is the mean in
// milliseconds.
double mean_claim_ms(const std::shared_ptr<pg::Pool>& pool, pg::Connection& c, int rounds, const char* label) {
  double total = 0;
  for (int i = 0; i < rounds; ++i) {
    insert_commands(c, 5, fmt::format("{}-{}-", label, i));
    auto queue = command::CommandQueue::create(pool);
    if (!queue.ok()) {
      std::fprintf(stderr, "route table: %s\n", queue.error().display().c_str());
      std::exit(1);
    }
    auto start = std::chrono::steady_clock::now();
    auto claimed = queue->consume("pipeline.commands", command::ConsumeOptions{"g", "bench", 3600, 5});
    total += seconds_since(start);
    // Exactly 5 rows must be claimed; otherwise the timing would not be for a full claim of 5.
    if (!claimed.ok() || claimed->size() != 5) {
      std::fprintf(stderr, "claim failed\n");
      std::exit(1);
    }
    // Completing the claimed rows keeps 'processing' rows from building up between rounds.
    check(c.execute_script("UPDATE command_queue SET status = 'completed' WHERE status = 'processing'"), "finish");
  }
  return total / rounds * 1000;
}

}  // namespace

int main() {
  // Every log line is still formatted, so its cost is part of the worker's time, but nothing is
  // written.
  log::set_sink_for_testing([](log::Stream, std::string_view) {});  // format every line, print none
  bench::BenchDatabase db;
  auto conn = db.connection();
  auto pool = pg::Pool::open(db.url(), command::pipeline::PipelineWorker::pool_options());
  bench::check(pool.ok() ? Status{} : Status(pool.error()), "pool");
  // This second pool differs only in skipping the check before each acquire, which isolates that
  // check's cost per command.
  pg::PoolOptions unpinged_options = command::pipeline::PipelineWorker::pool_options();
  unpinged_options.test_before_acquire = false;
  auto unpinged = pg::Pool::open(db.url(), unpinged_options);
  bench::check(unpinged.ok() ? Status{} : Status(unpinged.error()), "pool");

  // Each run gets its own 2,000 rows, inserted just before it, because the run before has drained
  // the pending ones.
  insert_commands(*conn, kCommands, "bare-");
  double bare = bare_statements(*conn);
  insert_commands(*conn, kCommands, "worker-");
  double worker = worker_polls(*pool);
  insert_commands(*conn, kCommands, "unpinged-");
  double worker_unpinged = worker_polls(*unpinged);
  std::printf("claimed-and-failed commands: %d\n", kCommands);
  std::printf("  worker:          %8.1f us per command\n", worker / kCommands * 1e6);
  std::printf("  bare statements: %8.1f us per command\n", bare / kCommands * 1e6);
  std::printf("  ratio:           %8.2f\n", worker / bare);
  std::printf("  worker without the ping before each acquire: %.1f us per command (ratio %.2f)\n",
              worker_unpinged / kCommands * 1e6, worker_unpinged / bare);

  // Emptying the table gives the empty-queue baseline a queue without the 6,000 failed rows left
  // by the runs above.
  check(conn->execute_script("TRUNCATE command_queue"), "truncate");
  double empty = mean_claim_ms(*pool, *conn, 200, "empty");
  // A million completed rows, dated one day back, fill the table; ANALYZE then refreshes the
  // planner statistics, so the second set of claims runs against the full table.
  check(conn->execute_script(
            "INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, command_category, value, "
            "status, created_at) SELECT 'done-' || i, 'pipeline.commands', 'internal', 'internal', "
            "'pipeline_execute_rule1', '{\"file_uuid\":\"v\"}', 'completed', now() - interval '1 day' "
            "FROM generate_series(1, 1000000) i; ANALYZE command_queue"),
        "fill");
  double full = mean_claim_ms(*pool, *conn, 200, "full");
  std::printf("claim of 5 (mean of 200):\n");
  std::printf("  empty queue:              %6.3f ms\n", empty);
  std::printf("  1,000,000 finished rows:  %6.3f ms\n", full);
  std::printf("  ratio:                    %6.2f\n", full / empty);
  std::printf("peak memory: %ld KiB\n", bench::peak_rss_kib());
  // The same peak figure goes with both result rows.
  const std::string peak = fmt::format("{:.1f} MiB process peak", bench::peak_rss_kib() / 1024.0);
  bench::result(fmt::format("worker poll: {} claimed-and-failed commands", kCommands),
                fmt::format("{:.1f} us/command", worker / kCommands * 1e6),
                fmt::format("{:.1f} us/command (bare statements)", bare / kCommands * 1e6),
                bench::ratio_text(worker, bare), peak);
  bench::result("claim of 5 among 1,000,000 finished rows", fmt::format("{:.3f} ms (mean of 200)", full),
                fmt::format("{:.3f} ms (empty queue)", empty), bench::ratio_text(full, empty), peak);
  return 0;
}
