// Vectorize and reindex over sentence chunks against loopback fakes of the
// embedding server and Qdrant that answer at once and plainly (no request asks
// for compression, and the run stops if one does), each against the same
// exchanges made bare in the same run: the selection, then per chunk one
// embedding request, one vector UPDATE and one upsert for vectorize; the
// selection and one upsert per chunk for reindex. Each kind goes over one
// kept-alive connection, the statements through the worker's own pool.
//
// The chunks belong to ten videos, each with a twin for the bare side; the
// worker's run over one video and the bare one over its twin follow each other
// at once, in turns, so that a machine whose load changes weighs on both sides
// alike. Besides the times, the CPU time of the thread that runs both sides
// shows the worker's own cost where the machine is too busy for the times to.
//
// Then one vectorize run whose servers answer with bodies 64 times the HTTP
// client's body cap (plain, gzip-encoded, and from Qdrant), against the
// process's resident size before it.
//
//   PIPELINE_BENCH_DATABASE_URL=postgresql://... build/bench/bench_vectorize_reindex [chunks [rounds]]
//
// (2,000 chunks and 3 rounds unless given.)
// Prints, per round, the time of each step and of its bare exchanges and their
// ratio; the CPU time per chunk of each side; the peak resident memory a run
// added per 1,000 chunks; then the peak the oversized replies added.
#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_db.h"
#include "core/db/pg/param.h"
#include "core/db/point_id.h"
#include "core/db/postgres_db.h"
#include "core/db/qdrant_db.h"
#include "core/embedding/varel_embed.h"
#include "core/http_client.h"
#include "core/pipeline/reindex.h"
#include "core/pipeline/vectorize.h"

using namespace orvantis;

namespace {

constexpr int kDims = 768;  // the size of embeddinggemma-300m's vectors
constexpr int kMaxVideos = 10;

// {0} is the video, {1} its number of chunks.
constexpr const char* kSetup = R"sql(
INSERT INTO chunk (file_uuid, chunk_id, chunk_type, start_frame, end_frame, start_time, end_time,
                   text_content, content, fps)
SELECT '{0}', 'sentence_' || i, 'sentence', i * 90, i * 90 + 75, i * 3.0, i * 3.0 + 2.5,
       'sentence ' || i || ' says something fairly ordinary about the scene at hand, at some length',
       jsonb_build_object('speaker_id', 'SPEAKER_' || (i % 4), 'language', 'en'), 30
  FROM generate_series(1, {1}) AS i;
)sql";

// The videos of the worker's side and their twins of the bare side.
std::string worker_video(int i) { return fmt::format("worker-video-{}", i); }
std::string bare_video(int i) { return fmt::format("bare-video-{}", i); }

// A loopback server on its own thread with the routes `add_routes` sets up,
// keeping connections open.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& add_routes) {
    server_.set_keep_alive_max_count(1'000'000);
    server_.set_keep_alive_timeout(30);
    server_.set_tcp_nodelay(true);  // else each reply's body waits for a delayed ACK
    add_routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      std::fprintf(stderr, "cannot bind a loopback server\n");
      std::exit(1);
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Answers every POST with `post_body` and every PUT with `put_body`, plainly;
// counts the requests and those that offered to take a compressed reply.
class InstantServer {
 public:
  InstantServer(std::string post_body, std::string put_body)
      : post_body_(std::move(post_body)), put_body_(std::move(put_body)), server_([this](httplib::Server& s) {
          s.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, post_body_); });
          s.Put(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, put_body_); });
        }) {}
  std::string url() const { return server_.url(); }
  long requests() const { return requests_.load(); }
  long compression_offers() const { return compression_offers_.load(); }

 private:
  void answer(const httplib::Request& req, httplib::Response& res, const std::string& body) {
    ++requests_;
    // cpp-httplib would compress a JSON reply for such a request.
    if (req.has_header("Accept-Encoding")) ++compression_offers_;
    res.set_content(body, "application/json");
  }

  std::string post_body_, put_body_;
  std::atomic<long> requests_{0};
  std::atomic<long> compression_offers_{0};
  LoopbackServer server_;  // last: stops serving before the members above go
};

std::vector<float> bench_vector() {
  std::vector<float> v(kDims);
  for (int i = 0; i < kDims; ++i) v[i] = static_cast<float>((i * 7919) % 2000 - 1000) / 12345.0f;
  return v;
}

struct Chunk {
  std::string chunk_id;
  std::string text;
};

std::vector<Chunk> read_chunks(pg::Connection& conn, const std::string& video) {
  const pg::Rows rows = bench::need(
      conn.execute("SELECT chunk_id, text_content FROM chunk WHERE file_uuid = $1 ORDER BY id",
                   {pg::Param::text(video)}),
      "read chunks");
  std::vector<Chunk> out;
  for (const pg::Row row : rows) {
    out.push_back({bench::need(row.get<std::string>(0), "decode"), bench::need(row.get<std::string>(1), "decode")});
  }
  return out;
}

http::Response need_ok(Result<http::Response> r, const char* what) {
  http::Response response = bench::need(std::move(r), what);
  if (!response.success()) {
    std::fprintf(stderr, "%s: status %d\n", what, response.status);
    std::exit(1);
  }
  return response;
}

// The selection, then per chunk one embedding request, one UPDATE and one
// upsert, with prepared bodies. The statements go through the worker's pool,
// as the worker's do: the same server process, and the same check (an empty
// query) before each use of the connection.
double bare_vectorize(const std::string& video, const std::vector<Chunk>& chunks, const std::string& embed_url,
                      const std::string& upsert_url, const std::string& upsert_body, const std::string& vector_text,
                      pg::Pool& pool) {
  const http::Client embed_client, qdrant_client;
  const auto start = std::chrono::steady_clock::now();
  bench::need(pool.execute(fmt::format(pipeline::kSelectChunks, "chunk"), {pg::Param::text(video)}), "bare select");
  for (const Chunk& c : chunks) {
    nlohmann::ordered_json body;
    body["input"] = pipeline::kDocumentPrefix + c.text;
    body["model"] = pipeline::kEmbeddingModel;
    need_ok(embed_client.send(http::Request::json("POST", embed_url, body.dump())), "bare embed");
    bench::need(pool.execute("UPDATE chunk SET embedding = $1::vector WHERE chunk_id = $2 AND file_uuid = $3",
                             {pg::Param::text(vector_text), pg::Param::text(c.chunk_id), pg::Param::text(video)}),
                "bare update");
    need_ok(qdrant_client.send(http::Request::json("PUT", upsert_url, upsert_body)), "bare upsert");
  }
  return bench::seconds_since(start);
}

// The selection (stored vectors as text) through the worker's pool, then one
// upsert per chunk with a prepared body.
double bare_reindex(const std::string& video, const std::vector<Chunk>& chunks, const std::string& upsert_url,
                    const std::string& upsert_body, pg::Pool& pool) {
  const http::Client qdrant_client;
  const auto start = std::chrono::steady_clock::now();
  bench::need(pool.execute(fmt::format(pipeline::kSelectEmbedded, "chunk"), {pg::Param::text(video)}), "bare select");
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    need_ok(qdrant_client.send(http::Request::json("PUT", upsert_url, upsert_body)), "bare upsert");
  }
  return bench::seconds_since(start);
}

// Runs the two sides one after the other, the worker first for even `turn`s,
// so that what the first (or second) of two runs meets weighs on both alike.
template <class Worker, class Bare>
void in_turn(int turn, Worker& worker, Bare& bare) {
  if (turn % 2 == 0) {
    worker();
    bare();
  } else {
    bare();
    worker();
  }
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Clears every stored vector and the dead rows this leaves.
void reset_embeddings(pg::Connection& conn) {
  bench::check(conn.execute_script("UPDATE chunk SET embedding = NULL"), "reset");
  bench::check(conn.execute_script("VACUUM chunk"), "vacuum");
}

// Runs `step` and gives its time and the peak resident memory it added (KiB).
template <class Step>
std::pair<double, long> measure(Step step, const char* what) {
  const long before = bench::proc_status_kib("VmRSS:");
  bench::reset_peak_rss();
  const auto start = std::chrono::steady_clock::now();
  Status status = step();
  const double seconds = bench::seconds_since(start);
  bench::check(status, what);
  return {seconds, bench::proc_status_kib("VmHWM:") - before};
}

// The vectorize run whose servers answer with bodies far past the HTTP
// client's cap: the first chunk's embedding reply is plain, the second's is a
// small gzip body that decodes to as much, the third chunk's upsert gets such
// a reply from Qdrant; the fourth chunk goes through.
struct Oversized {
  double seconds = 0;
  long idle_kib = 0;
  long added_kib = 0;  // peak resident memory over idle
};

Oversized oversized_replies(pg::Connection& conn, const db::PostgresDb& store, const std::string& normal_reply) {
  constexpr const char* kHugeVideo = "huge-video";
  constexpr std::size_t kHugeBytes = 64 * http::kMaxResponseBodyBytes;
  bench::check(conn.execute_script(
                   "INSERT INTO chunk (file_uuid, chunk_id, chunk_type, start_frame, end_frame, start_time, end_time, "
                   "text_content, content, fps) SELECT 'huge-video', 'huge_' || i, 'sentence', i, i + 1, i, i + 0.5, "
                   "(ARRAY['plain reply', 'gzip reply', 'qdrant reply', 'fine'])[i], '{}', 30 "
                   "FROM generate_series(1, 4) AS i"),
               "oversized setup");

  // Blanks, which a JSON reader would take without end.
  static const std::string piece(64 * 1024, ' ');
  std::string gzip_body;
  {
    httplib::detail::gzip_compressor compressor;
    auto append = [&gzip_body](const char* data, std::size_t n) {
      gzip_body.append(data, n);
      return true;
    };
    for (std::size_t done = 0; done < kHugeBytes; done += piece.size()) {
      if (!compressor.compress(piece.data(), piece.size(), done + piece.size() >= kHugeBytes, append)) {
        std::fprintf(stderr, "gzip failed\n");
        std::exit(1);
      }
    }
  }
  // Streams kHugeBytes of blanks, one piece at a time.
  auto stream_huge = [](httplib::Response& res) {
    res.set_content_provider(kHugeBytes, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      return sink.write(piece.data(), piece.size());
    });
  };
  LoopbackServer embed_server([&](httplib::Server& s) {
    s.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
      if (req.body.find("plain reply") != std::string::npos) return stream_huge(res);
      if (req.body.find("gzip reply") != std::string::npos) {
        res.set_header("Content-Encoding", "gzip");
        return res.set_content(gzip_body, "application/octet-stream");
      }
      res.set_content(normal_reply, "application/json");
    });
  });
  LoopbackServer qdrant_server([&](httplib::Server& s) {
    s.Put(".*", [&](const httplib::Request& req, httplib::Response& res) {
      if (req.body.find(R"("chunk_id":"huge_3")") != std::string::npos) return stream_huge(res);
      res.set_content("{}", "application/json");
    });
  });

  std::vector<std::string> errors;
  log::set_sink_for_testing([&errors](log::Stream stream, std::string_view line) {
    if (stream == log::Stream::kErr) errors.emplace_back(line);
  });
  const db::QdrantDb qdrant(qdrant_server.url(), std::nullopt, "bench");
  const embedding::Embedder embedder(pipeline::kEmbeddingModel, embed_server.url() + "/e:1143");
  Oversized out;
  out.idle_kib = bench::proc_status_kib("VmRSS:");
  std::tie(out.seconds, out.added_kib) =
      measure([&] { return pipeline::vectorize_chunks(store, qdrant, embedder, kHugeVideo); }, "oversized vectorize");
  log::set_sink_for_testing({});

  const std::vector<std::string> want = {"Embedding failed for huge_1: Failed to send embedding request",
                                         "Embedding failed for huge_2: Failed to send embedding request",
                                         "Qdrant upsert failed for huge_3: Failed to send upsert request to Qdrant"};
  if (errors != want) {
    std::fprintf(stderr, "oversized replies: unexpected failures:\n");
    for (const auto& e : errors) std::fprintf(stderr, "  %s\n", e.c_str());
    std::exit(1);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int kChunksAsked = argc > 1 ? std::atoi(argv[1]) : 2'000;
  const int kRounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (kChunksAsked <= 0 || kRounds <= 0) {
    std::fprintf(stderr, "usage: bench_vectorize_reindex [chunks [rounds]]\n");
    return 2;
  }
  const int kVideos = std::min(kMaxVideos, kChunksAsked);
  const int kPerVideo = kChunksAsked / kVideos;
  const int kChunks = kPerVideo * kVideos;
  bench::BenchDatabase database;
  auto conn = database.connection();
  std::vector<std::vector<Chunk>> bare_chunks;
  for (int v = 0; v < kVideos; ++v) {
    bench::check(conn->execute_script(fmt::format(kSetup, worker_video(v), kPerVideo)), "setup");
    bench::check(conn->execute_script(fmt::format(kSetup, bare_video(v), kPerVideo)), "setup");
    bare_chunks.push_back(read_chunks(*conn, bare_video(v)));
  }

  const std::vector<float> vector = bench_vector();
  nlohmann::ordered_json reply;
  reply["object"] = "list";
  reply["data"] = nlohmann::ordered_json::array({{{"object", "embedding"}, {"index", 0}, {"embedding", vector}}});
  reply["model"] = pipeline::kEmbeddingModel;
  InstantServer embed_server(reply.dump(), "{}");
  InstantServer qdrant_server("{}", R"({"result":{"operation_id":1,"status":"completed"},"status":"ok","time":0.0001})");

  // ":1143" in the path selects the OpenAI style, as the default URL does.
  const std::string embed_base = embed_server.url() + "/e:1143";
  const std::string embed_url = embed_base + "/v1/embeddings";
  const std::string upsert_url = qdrant_server.url() + "/collections/bench/points?wait=true";
  const Chunk& first = bare_chunks[0][0];
  db::VectorPayload payload{bare_video(0), first.chunk_id, "sentence", 0, 75, 0.0, 2.5, first.text};
  const std::string upsert_body =
      bench::need(db::upsert_body(db::point_id(bare_video(0), first.chunk_id), vector, db::payload_json(payload)),
                  "upsert body");
  const std::string vector_text = db::vector_text(vector);

  const db::PostgresDb store = bench::need(db::PostgresDb::open(database.url()), "open store");
  const db::QdrantDb qdrant(qdrant_server.url(), std::nullopt, "bench");
  auto stored_vectors = [&conn] {
    return bench::need(conn->execute("SELECT count(*) FROM chunk WHERE embedding IS NOT NULL"), "count")[0]
        .get<std::int64_t>(0)
        .value();
  };

  std::vector<double> vec_times, vec_bare, re_times, re_bare;
  long vec_peak = 0, re_peak = 0;
  // CPU time of this thread, the one that runs the steps and the bare
  // exchanges, over all rounds.
  double vec_cpu = 0, vec_bare_cpu = 0, re_cpu = 0, re_bare_cpu = 0;
  {
    bench::QuietOutput quiet;
    for (int round = 0; round < kRounds; ++round) {
      reset_embeddings(*conn);
      double vt = 0, vb = 0, rt = 0, rb = 0;
      const long upserts_before = qdrant_server.requests();
      for (int v = 0; v < kVideos; ++v) {
        auto worker = [&] {
          const double cpu = thread_cpu_seconds();
          auto [seconds, peak] = measure(
              [&] {
                const embedding::Embedder embedder(pipeline::kEmbeddingModel, embed_base);
                return pipeline::vectorize_chunks(store, qdrant, embedder, worker_video(v));
              },
              "vectorize");
          vt += seconds;
          vec_peak = std::max(vec_peak, peak);
          vec_cpu += thread_cpu_seconds() - cpu;
        };
        auto bare = [&] {
          const double cpu = thread_cpu_seconds();
          vb += bare_vectorize(bare_video(v), bare_chunks[v], embed_url, upsert_url, upsert_body, vector_text,
                              *store.pool());
          vec_bare_cpu += thread_cpu_seconds() - cpu;
        };
        in_turn(v, worker, bare);
      }
      if (qdrant_server.requests() - upserts_before != 2L * kChunks || stored_vectors() != 2L * kChunks) {
        std::fprintf(stderr, "vectorize did not store and upsert every chunk\n");
        return 1;
      }
      const long reindex_before = qdrant_server.requests();
      for (int v = 0; v < kVideos; ++v) {
        auto worker = [&] {
          const double cpu = thread_cpu_seconds();
          auto [seconds, peak] =
              measure([&] { return pipeline::reindex_embeddings(store, qdrant, worker_video(v)); }, "reindex");
          rt += seconds;
          re_peak = std::max(re_peak, peak);
          re_cpu += thread_cpu_seconds() - cpu;
        };
        auto bare = [&] {
          const double cpu = thread_cpu_seconds();
          rb += bare_reindex(bare_video(v), bare_chunks[v], upsert_url, upsert_body, *store.pool());
          re_bare_cpu += thread_cpu_seconds() - cpu;
        };
        in_turn(v, worker, bare);
      }
      if (qdrant_server.requests() - reindex_before != 2L * kChunks) {
        std::fprintf(stderr, "reindex did not upsert every chunk\n");
        return 1;
      }
      vec_times.push_back(vt);
      vec_bare.push_back(vb);
      re_times.push_back(rt);
      re_bare.push_back(rb);
    }
  }

  if (embed_server.compression_offers() + qdrant_server.compression_offers() > 0) {
    std::fprintf(stderr, "requests offered to take compressed replies: the fakes would not answer plainly\n");
    return 1;
  }
  const Oversized oversized = oversized_replies(*conn, store, reply.dump());

  std::printf("vectorize and reindex: %d sentence chunks, %d-element vectors, fakes that answer at once, plainly\n",
              kChunks, kDims);
  for (int round = 0; round < kRounds; ++round) {
    std::printf("  round %d: vectorize %.3f s, bare %.3f s, ratio %.2f; reindex %.3f s, bare %.3f s, ratio %.2f\n",
                round + 1, vec_times[round], vec_bare[round], vec_times[round] / vec_bare[round], re_times[round],
                re_bare[round], re_times[round] / re_bare[round]);
  }
  const double vt = bench::median(vec_times), vb = bench::median(vec_bare);
  const double rt = bench::median(re_times), rb = bench::median(re_bare);
  std::printf("  median: vectorize %.3f s, bare %.3f s, ratio %.2f (target <= 1.3)\n", vt, vb, vt / vb);
  std::printf("  median: reindex %.3f s, bare %.3f s, ratio %.2f (target <= 1.3)\n", rt, rb, rt / rb);
  const double per_chunk_us = 1e6 / (static_cast<double>(kChunks) * kRounds);
  std::printf("  CPU time of the calling thread per chunk: vectorize %.0f us, bare %.0f us; reindex %.0f us, bare %.0f "
              "us\n",
              vec_cpu * per_chunk_us, vec_bare_cpu * per_chunk_us, re_cpu * per_chunk_us, re_bare_cpu * per_chunk_us);
  std::printf("  peak memory added per 1,000 chunks: vectorize %.2f MiB, reindex %.2f MiB\n",
              vec_peak / 1024.0 / (kPerVideo / 1000.0), re_peak / 1024.0 / (kPerVideo / 1000.0));
  bench::result(fmt::format("vectorize ({} chunks)", kChunks), fmt::format("{:.3f} s", vt), fmt::format("{:.3f} s", vb),
                bench::ratio_text(vt, vb), fmt::format("{:.2f} MiB per 1,000 chunks", vec_peak / 1024.0 / (kPerVideo / 1000.0)));
  bench::result(fmt::format("reindex ({} chunks)", kChunks), fmt::format("{:.3f} s", rt), fmt::format("{:.3f} s", rb),
                bench::ratio_text(rt, rb), fmt::format("{:.2f} MiB per 1,000 chunks", re_peak / 1024.0 / (kPerVideo / 1000.0)));
  std::printf("  replies of %zu MiB (64 times the body cap; plain, gzip, from Qdrant): 3 of 4 chunks failed in %.3f s, "
              "peak memory %.1f MiB over an idle %.1f MiB\n",
              64 * http::kMaxResponseBodyBytes >> 20, oversized.seconds, oversized.added_kib / 1024.0,
              oversized.idle_kib / 1024.0);
  bench::result(fmt::format("vectorize, replies of {} MiB (64 x cap)", 64 * http::kMaxResponseBodyBytes >> 20),
                fmt::format("{:.3f} s for 4 chunks", oversized.seconds), "-", "-",
                fmt::format("peak {:.1f} MiB over an idle {:.1f} MiB", oversized.added_kib / 1024.0,
                            oversized.idle_kib / 1024.0));
  return 0;
}
