// Rule 3 over 5,000 trace profile files in 2,000 windows, each window with a
// 768-element vision-language vector, against a Qdrant stand-in (a child
// process that answers every request at once). Compared with the same work
// made bare in the same run: the directory listed and every file read, the
// same INSERT and SELECT statements sent over one connection, and the same
// upsert bodies sent ready-made.
//
//   PIPELINE_BENCH_DATABASE_URL=postgresql://... build/bench_rule3
//
// Prints, per round, the time of the step and of the bare work and their
// ratio, then the memory the step added at its peak (VmHWM).
#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_db.h"
#include "core/chunk/rule3_moment.h"
#include "core/db/pg/param.h"
#include "core/db/pg/pool.h"
#include "core/db/point_id.h"
#include "core/db/postgres_db.h"
#include "core/db/qdrant_db.h"
#include "core/file_text.h"
#include "core/http_client.h"

using namespace orvantis;
namespace fs = std::filesystem;

namespace {

constexpr int kTraces = 5'000;
constexpr int kWindows = 2'000;
constexpr int kDimensions = 768;
constexpr int kRounds = 3;
const std::string kVideo = "bench-rule3-video";

// Trace i lies in window i * kWindows / kTraces, a few frames into it (windows
// are 300 frames: 10 s at 30 fps). Every trace has a stored embedding.
const char* kSetup = R"sql(
INSERT INTO videos (file_uuid, file_path, file_name, fps, duration) VALUES ('bench-rule3-video', 'p', 'n', 30, 6000);
INSERT INTO trace_profiles (file_uuid, trace_id, start_frame, vlm_embedding)
SELECT 'bench-rule3-video', i, (i * 2000 / 5000) * 300 + i % 7,
       (SELECT jsonb_agg(round(sin(i * 0.37 + j)::numeric, 6)) FROM generate_series(1, 768) AS j)
  FROM generate_series(0, 4999) AS i;
)sql";

const char* kInsert =
    "INSERT INTO chunk (file_uuid, chunk_id, chunk_type, start_frame, end_frame, start_time, "
    "end_time, text_content, content, fps) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) "
    "ON CONFLICT DO NOTHING";
const char* kSelect = "SELECT vlm_embedding FROM trace_profiles WHERE file_uuid = $1 AND trace_id = $2";

const char* kWords[] = {"a", "person", "walks", "past", "the", "red", "car", "dark", "street", "light",
                        "dog", "runs", "across", "green", "field", "two", "people", "talk", "near", "door"};

void write_traces(const fs::path& dir) {
  for (int i = 0; i < kTraces; ++i) {
    nlohmann::ordered_json t;
    t["trace_id"] = i;
    t["start_frame"] = (i * kWindows / kTraces) * 300 + i % 7;
    t["end_frame"] = (i * kWindows / kTraces) * 300 + i % 7 + 120;
    t["key_frame"] = fmt::format("traces/trace_{:05}/key_frame.jpg", i);
    std::string summary;
    for (int w = 0; w < 12; ++w) summary += fmt::format("{}{}", w ? " " : "", kWords[(i * 7 + w * (i % 5 + 1)) % 20]);
    t["vlm_summary"] = summary;
    const fs::path sub = dir / fmt::format("trace_{:05}", i);
    fs::create_directories(sub);
    std::ofstream(sub / "trace_profile.json") << t.dump(2);
  }
}

// A Qdrant stand-in in a child process, so that neither its time nor its
// memory counts as the step's. Gives its pid and port.
std::pair<pid_t, int> start_fake_qdrant() {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    httplib::Server server;
    server.set_tcp_nodelay(true);  // the head and the body go out at once, as a real server sends them
    server.Put(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"result":{"operation_id":0,"status":"completed"},"status":"ok","time":0.0})",
                      "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
    server.listen_after_bind();
    _exit(0);
  }
  close(fds[1]);
  int port = -1;
  if (read(fds[0], &port, sizeof port) != sizeof port || port <= 0) {
    std::fprintf(stderr, "fake Qdrant did not start\n");
    std::exit(1);
  }
  close(fds[0]);
  return {pid, port};
}

struct BareWork {
  std::vector<std::vector<pg::Param>> inserts;
  std::vector<std::int64_t> first_traces;  // per window with a vector
  std::vector<std::string> bodies;         // one upsert body per window with a vector
};

// The statements and bodies of the bare run, taken from what the step wrote.
BareWork bare_work(pg::Connection& conn) {
  BareWork w;
  w.inserts = bench::written_chunk_params(conn, kVideo);
  for (const auto& params : w.inserts) {
    const auto content = nlohmann::ordered_json::parse(*params[8].value);
    const auto& key_frames = content["key_frames"];
    if (key_frames.empty()) continue;
    const std::string& chunk_id = *params[1].value;
    const std::int64_t trace = key_frames[0]["trace_id"].get<std::int64_t>();
    w.first_traces.push_back(trace);
    const pg::Rows vec = bench::need(conn.execute(kSelect, {pg::Param::text(kVideo), pg::Param::int8(trace)}),
                                     "read vector");
    std::vector<float> vector;
    for (const auto& v : bench::need(vec[0].get<nlohmann::ordered_json>(0), "decode")) {
      vector.push_back(v.get<float>());
    }
    // A payload of the same size as the step's.
    nlohmann::ordered_json payload = {{"file_uuid", kVideo},
                                      {"chunk_id", chunk_id},
                                      {"chunk_type", "moment"},
                                      {"window_index", std::stoull(chunk_id.substr(7))},
                                      {"text_content", *params[7].value},
                                      {"key_frames", nlohmann::ordered_json::array()}};
    for (const auto& k : key_frames) payload["key_frames"].push_back(k["key_frame"]);
    w.bodies.push_back(bench::need(db::upsert_body(db::point_id(kVideo, chunk_id), vector, payload), "body"));
  }
  return w;
}

double bare_run(pg::Pool& pool, const fs::path& dir, const BareWork& work, const std::string& qdrant_url) {
  const http::Client client(http::ClientOptions{.request_timeout = std::chrono::seconds(30),
                                                .connect_timeout = std::chrono::seconds(10)});
  auto conn = bench::need(pool.acquire(), "acquire");
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    bytes += bench::need(read_file((entry.path() / "trace_profile.json").native()), "read trace").size();
  }
  bench::need(conn->execute("DELETE FROM chunk WHERE file_uuid = $1 AND chunk_type = 'moment'",
                            {pg::Param::text(kVideo)}),
              "delete");
  for (const auto& params : work.inserts) bench::need(conn->execute(kInsert, params), "insert");
  const std::string url = qdrant_url + "/collections/orvantis_rule1/points?wait=true";
  for (std::size_t i = 0; i < work.bodies.size(); ++i) {
    bench::need(conn->execute(kSelect, {pg::Param::text(kVideo), pg::Param::int8(work.first_traces[i])}),
                "select");
    auto response = bench::need(client.send(http::Request::json("PUT", url, work.bodies[i])), "upsert");
    if (!response.success()) bench::check(Status(Error("upsert refused")), "upsert");
  }
  if (bytes == 0) std::exit(1);
  return bench::seconds_since(start);
}

}  // namespace

int main() {
  const auto [fake_pid, fake_port] = start_fake_qdrant();
  const std::string qdrant_url = fmt::format("http://127.0.0.1:{}", fake_port);

  char tmpl[] = "/tmp/bench_rule3_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path out = tmpl;
  setenv("ORVANTIS_OUTPUT_DIR", tmpl, 1);
  setenv("QDRANT_URL", qdrant_url.c_str(), 1);
  unsetenv("QDRANT_COLLECTION");
  unsetenv("DATABASE_SCHEMA");
  write_traces(out / kVideo);

  std::vector<double> step_times, bare_times;
  long peak_growth = 0;
  std::size_t windows = 0, vectors = 0;
  {
    bench::BenchDatabase database;
    bench::check(database.connection()->execute_script(kSetup), "setup");
    auto pool = bench::need(pg::Pool::open(database.url(), pg::PoolOptions{}), "pool");
    auto conn = database.connection();
    BareWork work;
    bench::QuietOutput quiet;
    for (int round = 0; round < kRounds; ++round) {
      const long before = bench::proc_status_kib("VmRSS:");
      bench::reset_peak_rss();
      const auto start = std::chrono::steady_clock::now();
      auto created = chunk::rule3_moment::execute_rule3_moment(db::PostgresDb::from_pool(pool), kVideo);
      step_times.push_back(bench::seconds_since(start));
      peak_growth = std::max(peak_growth, bench::proc_status_kib("VmHWM:") - before);
      if (!created.ok()) bench::check(Status(created.error()), "rule 3");

      if (work.inserts.empty()) work = bare_work(*conn);
      windows = work.inserts.size();
      vectors = work.bodies.size();
      bare_times.push_back(bare_run(*pool, out / kVideo, work, qdrant_url));
    }
  }
  kill(fake_pid, SIGKILL);
  waitpid(fake_pid, nullptr, 0);
  fs::remove_all(out);

  std::printf("rule3: %d trace files -> %zu windows, %zu vectors of %d floats\n", kTraces, windows, vectors,
              kDimensions);
  for (int round = 0; round < kRounds; ++round) {
    std::printf("  round %d: step %.3f s, bare work %.3f s, ratio %.2f\n", round + 1, step_times[round],
                bare_times[round], step_times[round] / bare_times[round]);
  }
  const double step = bench::median(step_times), bare = bench::median(bare_times);
  std::printf("  median: step %.3f s, bare work %.3f s, ratio %.2f (target <= 1.5)\n", step, bare, step / bare);
  std::printf("  peak memory added during the step: %.1f MiB\n", peak_growth / 1024.0);
  bench::result("rule3 (5,000 traces)", fmt::format("{:.3f} s", step), fmt::format("{:.3f} s", bare),
                bench::ratio_text(step, bare), fmt::format("{:.1f} MiB peak added", peak_growth / 1024.0));
  return 0;
}
