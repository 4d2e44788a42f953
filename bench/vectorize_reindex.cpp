// Vectorize and reindex over sentence chunks against loopback fakes of the
// embedding server and Qdrant that answer at once and plainly (no request asks
// for compression, and the run stops if one does), each against the same
// exchanges made bare in the same run: the selection, then per chunk one
// embedding request, the pool's pre-use check and the vector UPDATE, and one
// upsert for vectorize; the selection and one upsert per chunk for reindex;
// each kind over one kept-alive connection.
//
// Then one vectorize run whose servers answer with bodies 64 times the HTTP
// client's body cap (plain, gzip-encoded, and from Qdrant), against the
// process's resident size before it.
//
//   PIPELINE_BENCH_DATABASE_URL=postgresql://... build/bench/bench_vectorize_reindex [chunks [rounds]]
//
// (2,000 chunks and 3 rounds unless given.)
// Prints, per round, the time of each step and of its bare exchanges, their
// ratio, and the peak resident memory the step added per 1,000 chunks; then
// the peak the oversized replies added.
#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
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
const std::string kVideo = "bench-video";

// {} is the number of chunks.
constexpr const char* kSetup = R"sql(
INSERT INTO chunk (file_uuid, chunk_id, chunk_type, start_frame, end_frame, start_time, end_time,
                   text_content, content, fps)
SELECT 'bench-video', 'sentence_' || i, 'sentence', i * 90, i * 90 + 75, i * 3.0, i * 3.0 + 2.5,
       'sentence ' || i || ' says something fairly ordinary about the scene at hand, at some length',
       jsonb_build_object('speaker_id', 'SPEAKER_' || (i % 4), 'language', 'en'), 30
  FROM generate_series(1, {}) AS i;
)sql";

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

std::vector<Chunk> read_chunks(pg::Connection& conn) {
  const pg::Rows rows = bench::need(
      conn.execute("SELECT chunk_id, text_content FROM chunk WHERE file_uuid = $1 ORDER BY id",
                   {pg::Param::text(kVideo)}),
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

// The selection, then per chunk one embedding request, the pool's pre-use
// check (an empty query), one UPDATE and one upsert, with prepared bodies.
double bare_vectorize(const std::vector<Chunk>& chunks, const std::string& embed_url, const std::string& upsert_url,
                      const std::string& upsert_body, const std::string& vector_text, pg::Connection& conn) {
  const http::Client embed_client, qdrant_client;
  const auto start = std::chrono::steady_clock::now();
  conn.ping();
  bench::need(conn.execute(fmt::format(pipeline::kSelectChunks, "chunk"), {pg::Param::text(kVideo)}), "bare select");
  for (const Chunk& c : chunks) {
    nlohmann::ordered_json body;
    body["input"] = pipeline::kDocumentPrefix + c.text;
    body["model"] = pipeline::kEmbeddingModel;
    need_ok(embed_client.send(http::Request::json("POST", embed_url, body.dump())), "bare embed");
    conn.ping();
    bench::need(conn.execute("UPDATE chunk SET embedding = $1::vector WHERE chunk_id = $2 AND file_uuid = $3",
                             {pg::Param::text(vector_text), pg::Param::text(c.chunk_id), pg::Param::text(kVideo)}),
                "bare update");
    need_ok(qdrant_client.send(http::Request::json("PUT", upsert_url, upsert_body)), "bare upsert");
  }
  return bench::seconds_since(start);
}

// The selection (stored vectors as text), then one upsert per chunk with a
// prepared body.
double bare_reindex(const std::vector<Chunk>& chunks, const std::string& upsert_url, const std::string& upsert_body,
                    pg::Connection& conn) {
  const http::Client qdrant_client;
  const auto start = std::chrono::steady_clock::now();
  conn.ping();
  bench::need(conn.execute(fmt::format(pipeline::kSelectEmbedded, "chunk"), {pg::Param::text(kVideo)}), "bare select");
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    need_ok(qdrant_client.send(http::Request::json("PUT", upsert_url, upsert_body)), "bare upsert");
  }
  return bench::seconds_since(start);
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
  const int kChunks = argc > 1 ? std::atoi(argv[1]) : 2'000;
  const int kRounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (kChunks <= 0 || kRounds <= 0) {
    std::fprintf(stderr, "usage: bench_vectorize_reindex [chunks [rounds]]\n");
    return 2;
  }
  bench::BenchDatabase database;
  auto conn = database.connection();
  bench::check(conn->execute_script(fmt::format(kSetup, kChunks)), "setup");
  const std::vector<Chunk> chunks = read_chunks(*conn);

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
  db::VectorPayload payload{kVideo, chunks[0].chunk_id, "sentence", 0, 75, 0.0, 2.5, chunks[0].text};
  const std::string upsert_body =
      bench::need(db::upsert_body(db::point_id(kVideo, chunks[0].chunk_id), vector, db::payload_json(payload)),
                  "upsert body");
  const std::string vector_text = db::vector_text(vector);

  const db::PostgresDb store = bench::need(db::PostgresDb::open(database.url()), "open store");
  const db::QdrantDb qdrant(qdrant_server.url(), std::nullopt, "bench");

  std::vector<double> vec_times, vec_bare, re_times, re_bare;
  long vec_peak = 0, re_peak = 0;
  {
    bench::QuietOutput quiet;
    for (int round = 0; round < kRounds; ++round) {
      reset_embeddings(*conn);
      const long upserts_before = qdrant_server.requests();
      auto [vt, vp] = measure(
          [&] {
            const embedding::Embedder embedder(pipeline::kEmbeddingModel, embed_base);
            return pipeline::vectorize_chunks(store, qdrant, embedder, kVideo);
          },
          "vectorize");
      if (qdrant_server.requests() - upserts_before != kChunks ||
          bench::need(conn->execute("SELECT count(*) FROM chunk WHERE embedding IS NOT NULL"), "count")[0]
                  .get<std::int64_t>(0)
                  .value() != kChunks) {
        std::fprintf(stderr, "vectorize did not store and upsert every chunk\n");
        return 1;
      }
      vec_times.push_back(vt);
      vec_peak = std::max(vec_peak, vp);

      const long reindex_before = qdrant_server.requests();
      auto [rt, rp] = measure([&] { return pipeline::reindex_embeddings(store, qdrant, kVideo); }, "reindex");
      if (qdrant_server.requests() - reindex_before != kChunks) {
        std::fprintf(stderr, "reindex did not upsert every chunk\n");
        return 1;
      }
      re_times.push_back(rt);
      re_peak = std::max(re_peak, rp);

      reset_embeddings(*conn);
      vec_bare.push_back(bare_vectorize(chunks, embed_url, upsert_url, upsert_body, vector_text, *conn));
      re_bare.push_back(bare_reindex(chunks, upsert_url, upsert_body, *conn));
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
  std::printf("  peak memory added per 1,000 chunks: vectorize %.2f MiB, reindex %.2f MiB\n",
              vec_peak / 1024.0 / (kChunks / 1000.0), re_peak / 1024.0 / (kChunks / 1000.0));
  bench::result(fmt::format("vectorize ({} chunks)", kChunks), fmt::format("{:.3f} s", vt), fmt::format("{:.3f} s", vb),
                bench::ratio_text(vt, vb), fmt::format("{:.2f} MiB per 1,000 chunks", vec_peak / 1024.0 / (kChunks / 1000.0)));
  bench::result(fmt::format("reindex ({} chunks)", kChunks), fmt::format("{:.3f} s", rt), fmt::format("{:.3f} s", rb),
                bench::ratio_text(rt, rb), fmt::format("{:.2f} MiB per 1,000 chunks", re_peak / 1024.0 / (kChunks / 1000.0)));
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
