// Store-ASRX of a 20,000-segment speech-recognition file, against the same
// INSERT statements sent bare over one connection.
//
//   PIPELINE_BENCH_DATABASE_URL=postgresql://... build/bench/bench_store_asrx_rule1
//   (or: bash scripts/bench store_asrx_rule1)
//
// Prints, per round, the time of the step and of the bare statements and their
// ratio, then the memory the step added at its peak (VmHWM) and the process's
// peak resident memory (getrusage ru_maxrss), next to the size of the file.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_db.h"
#include "core/db/pg/param.h"
#include "core/db/pg/pool.h"
#include "core/db/postgres_db.h"
#include "core/pipeline/store_asrx.h"

using namespace orvantis;

namespace {

constexpr int kSegments = 20'000;
constexpr int kRounds = 5;
const std::string kVideo = "bench-asrx-video";

const char* kDeletePreChunks = "DELETE FROM pre_chunks WHERE file_uuid = $1 AND processor_type = $2";
const char* kInsertPreChunk =
    "INSERT INTO pre_chunks (file_uuid, processor_type, chunk_type, start_frame, start_time, data, "
    "text_content) VALUES ($1, $2, 'raw', $3, $4, $5, $6)";
const char* kInsertSpeaker =
    "INSERT INTO speaker_detections (file_uuid, speaker_id, start_time, end_time, text_content, chunk_id, "
    "confidence) VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING";

// Writes a result file shaped like a processor's: metadata, then segments with
// every member, a quarter of them without a speaker. Written segment by segment
// so that making it leaves no large peak behind.
void write_file(const std::filesystem::path& path) {
  std::ofstream out(path);
  out << R"({"metadata": {"processor": {"name": "asrx", "tool": "whisper", "version": "3"},)"
      << R"( "timestamps": {"created_at": "2024-05-01T10:00:00Z"}},)"
      << "\n \"status\": \"has_transcript\", \"language\": \"en\",\n \"segments\": [";
  for (int i = 0; i < kSegments; ++i) {
    nlohmann::ordered_json s;
    s["start_time"] = i * 3.0;
    s["end_time"] = i * 3.0 + 2.5;
    s["start_frame"] = i * 90;
    s["end_frame"] = i * 90 + 75;
    s["text"] = fmt::format("segment {} says something fairly ordinary about the scene at hand", i);
    if (i % 4 != 0) s["speaker_id"] = fmt::format("SPEAKER_{:02}", i % 4);
    s["language"] = "en";
    s["lang_prob"] = 0.97;
    s["quality"] = 0.8;
    out << (i == 0 ? "\n  " : ",\n  ") << s.dump();
  }
  out << "\n ],\n \"segment_count\": " << kSegments << "\n}\n";
}

struct Statements {
  std::vector<std::vector<pg::Param>> pre_chunks, speakers;
};

// The parameters of every row the step wrote, in the order it wrote them.
Statements written_rows(pg::Connection& conn) {
  Statements out;
  auto pre = bench::need(conn.execute("SELECT start_frame, start_time, data FROM pre_chunks WHERE file_uuid = $1 "
                               "AND processor_type = 'asrx' ORDER BY id",
                               {pg::Param::text(kVideo)}),
                  "read pre-chunks");
  for (const pg::Row row : pre) {
    out.pre_chunks.push_back({pg::Param::text(kVideo), pg::Param::text("asrx"),
                              pg::Param::int8(bench::need(row.get<std::int64_t>(0), "decode")),
                              pg::Param::float8(bench::need(row.get<double>(1), "decode")),
                              pg::Param::jsonb(bench::need(row.get<nlohmann::ordered_json>(2), "decode")),
                              pg::Param::null(pg::oid::kText)});
  }
  auto sp = bench::need(conn.execute("SELECT speaker_id, start_time, end_time, text_content FROM speaker_detections "
                              "WHERE file_uuid = $1 ORDER BY id",
                              {pg::Param::text(kVideo)}),
                 "read speakers");
  for (const pg::Row row : sp) {
    out.speakers.push_back({pg::Param::text(kVideo), pg::Param::text(bench::need(row.get<std::string>(0), "decode")),
                            pg::Param::float8(bench::need(row.get<double>(1), "decode")),
                            pg::Param::float8(bench::need(row.get<double>(2), "decode")),
                            pg::Param::text(bench::need(row.get<std::string>(3), "decode")),
                            pg::Param::null(pg::oid::kText), pg::Param::float4(0.0f)});
  }
  return out;
}

// The step's statements, one round trip each, on one connection.
double bare_statements(pg::Connection& conn, const Statements& rows) {
  const auto start = std::chrono::steady_clock::now();
  bench::need(conn.execute(kDeletePreChunks, {pg::Param::text(kVideo), pg::Param::text("asrx")}), "delete");
  for (const auto& params : rows.pre_chunks) bench::need(conn.execute(kInsertPreChunk, params), "insert pre-chunk");
  for (const auto& params : rows.speakers) bench::need(conn.execute(kInsertSpeaker, params), "insert speaker");
  return bench::seconds_since(start);
}

}  // namespace

int main() {
  bench::BenchDatabase database;
  auto pool = bench::need(pg::Pool::open(database.url(), pg::PoolOptions{}), "pool");
  auto conn = database.connection();

  char tmpl[] = "/tmp/bench_store_asrx_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::filesystem::path dir = tmpl;
  std::uintmax_t file_bytes = 0;
  write_file(dir / (kVideo + ".asrx.json"));
  file_bytes = std::filesystem::file_size(dir / (kVideo + ".asrx.json"));
  setenv("ORVANTIS_OUTPUT_DIR", dir.c_str(), 1);
  const double file_mib = static_cast<double>(file_bytes) / (1 << 20);

  std::vector<double> step_times, bare_times;
  Statements rows;
  long peak_growth = 0;
  {
    bench::QuietOutput quiet;
    for (int round = 0; round < kRounds; ++round) {
      // Every round inserts fresh speaker rows rather than skipping conflicts.
      bench::need(conn->execute("DELETE FROM speaker_detections"), "clear speakers");
      const long before = bench::proc_status_kib("VmRSS:");
      bench::reset_peak_rss();
      const auto start = std::chrono::steady_clock::now();
      Status status = pipeline::store_asrx_chunks(db::PostgresDb::from_pool(pool), kVideo);
      step_times.push_back(bench::seconds_since(start));
      bench::check(status, "store-ASRX");
      peak_growth = std::max(peak_growth, bench::proc_status_kib("VmHWM:") - before);

      if (rows.pre_chunks.empty()) rows = written_rows(*conn);
      bench::need(conn->execute("DELETE FROM speaker_detections"), "clear speakers");
      bare_times.push_back(bare_statements(*conn, rows));
    }
  }
  std::filesystem::remove_all(dir);

  std::printf("store-ASRX: %d segments, file %.1f MiB -> %zu pre-chunks + %zu speaker rows\n", kSegments,
              file_mib, rows.pre_chunks.size(), rows.speakers.size());
  for (int round = 0; round < kRounds; ++round) {
    std::printf("  round %d: step %.3f s, bare statements %.3f s, ratio %.2f\n", round + 1, step_times[round],
                bare_times[round], step_times[round] / bare_times[round]);
  }
  // Each round's ratio pairs two runs made moments apart, so the median of the
  // ratios is steadier than the ratio of the medians on a busy machine.
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) ratios.push_back(step_times[round] / bare_times[round]);
  std::printf("  median: step %.3f s, bare statements %.3f s, ratio of rounds %.2f (target <= 1.5)\n",
              bench::median(step_times), bench::median(bare_times), bench::median(ratios));
  std::printf("  peak memory added during the step: %.1f MiB (%.1fx the file)\n", peak_growth / 1024.0,
              peak_growth / 1024.0 / file_mib);
  std::printf("  peak resident memory of the process (ru_maxrss): %.1f MiB\n", bench::peak_rss_kib() / 1024.0);
  bench::result(fmt::format("store-ASRX: {} segments, {:.1f} MiB file", kSegments, file_mib),
                fmt::format("{:.3f} s (median)", bench::median(step_times)),
                fmt::format("{:.3f} s (bare statements)", bench::median(bare_times)),
                fmt::format("{:.2f}", bench::median(ratios)),
                fmt::format("{:.1f} MiB peak added ({:.1f}x file)", peak_growth / 1024.0, peak_growth / 1024.0 / file_mib));
  return 0;
}
