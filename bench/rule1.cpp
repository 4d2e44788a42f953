// Rule 1 over 20,000 speech segments and 2,000 OCR rows with wide spans,
// against the same INSERT statements sent bare over one connection.
//
//   PIPELINE_BENCH_DATABASE_URL=postgresql://... build/bench/bench_rule1   (or: bash scripts/bench rule1)
//
// Prints, per round, the time of the step and of the bare statements, their
// ratio, and the peak resident memory while the step ran.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_db.h"
#include "core/db/pg/param.h"
#include "core/db/pg/pool.h"
#include "core/db/postgres_db.h"
#include "core/pipeline/rule1_step.h"

using namespace orvantis;

namespace {

constexpr int kSegments = 20'000;
constexpr int kOcrRows = 2'000;
constexpr int kRounds = 3;
const std::string kVideo = "bench-video";

// Speech rows as store-ASRX writes them; OCR rows 10^10 frames apart, each
// spanning 3 * 10^8 frames, the last one reaching the end of the frame range.
const char* kSetup = R"sql(
INSERT INTO videos (file_uuid, file_path, file_name, fps) VALUES ('bench-video', 'p', 'n', 30);
INSERT INTO pre_chunks (file_uuid, processor_type, chunk_type, start_frame, start_time, data)
SELECT 'bench-video', 'asrx', 'raw', i * 90, i * 3.0,
       jsonb_build_object(
         'text', 'segment ' || i || ' says something fairly ordinary about the scene at hand',
         'speaker_id', 'SPEAKER_' || (i % 4), 'timestamp', i * 3.0, 'end_time', i * 3.0 + 2.5,
         'start_frame', i * 90, 'end_frame', i * 90 + 75)
  FROM generate_series(0, 19999) AS i;
INSERT INTO pre_chunks (file_uuid, processor_type, chunk_type, start_frame, start_time, end_time, data)
SELECT 'bench-video', 'ocr', 'raw', i * 10000000000, i * 10000000000 / 30.0,
       CASE WHEN i = 1999 THEN 1e300 ELSE i * 10000000000 / 30.0 + 1e7 END,
       jsonb_build_object('texts', jsonb_build_array(
         jsonb_build_object('text', 'caption ' || i, 'confidence', 0.9),
         jsonb_build_object('text', 'faint', 'confidence', 0.1),
         'banner ' || (i % 50)))
  FROM generate_series(0, 1999) AS i;
)sql";

const char* kInsert =
    "INSERT INTO chunk (file_uuid, chunk_id, chunk_type, start_frame, end_frame, start_time, "
    "end_time, text_content, content, fps) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) "
    "ON CONFLICT DO NOTHING";

// Times one transaction on a single pooled connection: delete the video's chunks, then send each
// saved parameter row as its own INSERT. The connection is acquired before the clock starts, so
// waiting on the pool is not counted.
double bare_inserts(pg::Pool& pool, const std::vector<std::vector<pg::Param>>& chunks) {
  auto conn = bench::need(pool.acquire(), "acquire");
  const auto start = std::chrono::steady_clock::now();
  bench::check(conn->execute_script("BEGIN"), "begin");
  // The DELETE clears the rows the step just wrote, so each INSERT that follows writes a row
  // instead of being skipped by ON CONFLICT DO NOTHING.
  bench::need(conn->execute("DELETE FROM chunk WHERE file_uuid = $1", {pg::Param::text(kVideo)}),
              "delete");
  for (const auto& params : chunks) bench::need(conn->execute(kInsert, params), "insert");
  bench::check(conn->execute_script("COMMIT"), "commit");
  return bench::seconds_since(start);
}

}  // namespace

int main() {
  bench::BenchDatabase database;
  {
    auto setup = database.connection();
    bench::check(setup->execute_script(kSetup), "setup");
  }
  // The step draws its connections from this pool; `conn` below is a separate connection used only
  // for reading, outside the timed work.
  auto pool = bench::need(pg::Pool::open(database.url(), pg::PoolOptions{}), "pool");
  auto conn = database.connection();
  // The JSON text of every pre_chunks row, summed in bytes; it becomes the input size that the
  // memory ratio is measured against.
  const pg::Rows input = bench::need(
      conn->execute("SELECT sum(octet_length(data::text))::bigint FROM pre_chunks"), "input size");
  const double input_mib =
      static_cast<double>(bench::need(input[0].get<std::int64_t>(0), "decode")) / (1 << 20);

  std::vector<double> step_times, bare_times;
  std::vector<std::vector<pg::Param>> chunks;
  // The largest, over all rounds, of VmHWM minus the VmRSS read before the step, in KiB.
  long peak_growth = 0;
  {
    // Silences the step's logs for the rounds only; the scope closes before the results are
    // printed.
    bench::QuietOutput quiet;
    for (int round = 0; round < kRounds; ++round) {
      // VmRSS is read first, then the peak is reset, so each round's growth is measured from the
      // resident size at its own start.
      const long before = bench::proc_status_kib("VmRSS:");
      bench::reset_peak_rss();
      const auto start = std::chrono::steady_clock::now();
      Status status = pipeline::execute_rule1(db::PostgresDb::from_pool(pool), kVideo);
      step_times.push_back(bench::seconds_since(start));
      // The status is checked only after the time is recorded; a failed step exits the process
      // here.
      bench::check(status, "rule 1");
      peak_growth = std::max(peak_growth, bench::proc_status_kib("VmHWM:") - before);

      // The parameter rows are read once, after the first round, and the later rounds reuse them.
      if (chunks.empty()) chunks = bench::written_chunk_params(*conn, kVideo);
      // The bare inserts run right after the step, so they replace the rows the step has just
      // written.
      bare_times.push_back(bare_inserts(*pool, chunks));
    }
  }

  std::printf("rule1: %d segments + %d OCR rows (wide spans) -> %zu chunks, input data %.1f MiB\n",
              kSegments, kOcrRows, chunks.size(), input_mib);
  for (int round = 0; round < kRounds; ++round) {
    std::printf("  round %d: step %.3f s, bare inserts %.3f s, ratio %.2f\n", round + 1,
                step_times[round], bare_times[round], step_times[round] / bare_times[round]);
  }
  // With three rounds the median is the second value after sorting: times of 2.1, 1.9 and 2.4 s
  // give 2.1 s.
  const double step = bench::median(step_times), bare = bench::median(bare_times);
  std::printf("  median: step %.3f s, bare inserts %.3f s, ratio %.2f (target <= 1.5)\n", step, bare,
              step / bare);
  // peak_growth is in KiB. For example, 51,200 KiB gives 50.0 MiB, and with 25 MiB of input data
  // that is 2.0x.
  std::printf("  peak memory added during the step: %.1f MiB (%.1fx the input data)\n",
              peak_growth / 1024.0, peak_growth / 1024.0 / input_mib);
  bench::result(fmt::format("rule 1: {} segments + {} OCR rows -> {} chunks", kSegments, kOcrRows, chunks.size()),
                fmt::format("{:.3f} s (median)", step), fmt::format("{:.3f} s (bare inserts)", bare),
                bench::ratio_text(step, bare),
                fmt::format("{:.1f} MiB peak added ({:.1f}x input)", peak_growth / 1024.0,
                            peak_growth / 1024.0 / input_mib));
  return 0;
}
