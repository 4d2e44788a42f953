/*
 * Drives QdrantDb against a FakeHttpServer that records every request. The tests check the exact
 * PUT target, headers and JSON body sent by upsert_vector and by upsert_vector_to_collection.
 * Failure cases cover error statuses, unreadable and oversized replies, an unreachable server and
 * a payload that is not UTF-8. They assert both the returned error chain and the lines captured
 * through LogCapture, including that reply bodies are logged as one escaped line and that the API
 * key never appears. The last tests build the store with from_env, which reads QDRANT_URL,
 * QDRANT_COLLECTION, QDRANT_API_KEY and QDRANT_API_KEY_FILE.
 */
#include "core/db/qdrant_db.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/log_capture.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvantis::db {
namespace {

using ::orvantis::testing::LogCapture;

using orvantis::testing::FakeHttpServer;
using orvantis::testing::FakeResponse;
using orvantis::testing::ScopedEnv;
using orvantis::testing::TempDir;

// Non-finite values, used to show that they are serialized as JSON null.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const char* const kUuid = "550e8400-e29b-41d4-a716-446655440000";

// Frames 10 to 20, times 0.4 to 0.8, and text with embedded quotes, so the expected bodies show
// those quotes escaped.
VectorPayload sentence_payload() {
  return VectorPayload{kUuid, "chunk_0", "sentence", 10, 20, 0.4, 0.8, std::string("hello \"world\"")};
}

// upsert_vector sends one point to the collection given at construction. The expected point id is
// identical in all three cases, so it does not vary with the vectors or payloads used here.
TEST(QdrantDb, UpsertVectorSendsOnePointUnderTheChunksId) {
  struct Case {
    const char* name;
    std::vector<float> vector;
    VectorPayload payload;
    std::string want_body;
  };
  // Without text the body must drop the text key entirely, while the infinite and NaN times stay
  // present as null.
  VectorPayload no_text = sentence_payload();
  no_text.text.reset();
  no_text.start_time = kInf;
  no_text.end_time = std::nan("");
  // Floats are written in shortest form: -1.0 as -1, 1e-7 as 1e-07, 3e38 as 3e+38, and NaN as
  // null. An empty vector is still sent as [].
  const Case cases[] = {
      {"with_text", {0.5f, -1.0f, 0.1f, 2.25f}, sentence_payload(),
       R"({"points":[{"id":2793108833855294118,"vector":[0.5,-1,0.1,2.25],"payload":{"file_uuid":")" +
           std::string(kUuid) +
           R"(","chunk_id":"chunk_0","chunk_type":"sentence","start_frame":10,"end_frame":20,)"
           R"("start_time":0.4,"end_time":0.8,"text":"hello \"world\""}}]})"},
      {"without_text_non_finite", {kNaN, 1e-7f, 3e38f}, no_text,
       R"({"points":[{"id":2793108833855294118,"vector":[null,1e-07,3e+38],"payload":{"file_uuid":")" +
           std::string(kUuid) +
           R"(","chunk_id":"chunk_0","chunk_type":"sentence","start_frame":10,"end_frame":20,)"
           R"("start_time":null,"end_time":null}}]})"},
      {"empty_vector", {}, sentence_payload(),
       R"({"points":[{"id":2793108833855294118,"vector":[],"payload":{"file_uuid":")" + std::string(kUuid) +
           R"(","chunk_id":"chunk_0","chunk_type":"sentence","start_frame":10,"end_frame":20,)"
           R"("start_time":0.4,"end_time":0.8,"text":"hello \"world\""}}]})"},
  };
  FakeHttpServer server;
  // One store is reused for every case, and each case checks only the last recorded request.
  QdrantDb qdrant(server.url(), "k3y-from-deployment", "orvantis_rule1");
  for (const auto& c : cases) {
    Status s = qdrant.upsert_vector("chunk_0", c.vector, c.payload);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().full();
    const auto got = server.requests().back();
    EXPECT_EQ(got.method, "PUT") << c.name;
    EXPECT_EQ(got.target, "/collections/orvantis_rule1/points?wait=true") << c.name;
    EXPECT_EQ(got.header("api-key"), "k3y-from-deployment") << c.name;
    EXPECT_EQ(got.header("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(got.body, c.want_body) << c.name;
  }
}

// The caller's collection and numeric id replace the constructed collection. The maximum 64-bit id
// must appear in full, and a nullopt payload leaves out the payload key.
TEST(QdrantDb, UpsertToCollectionSendsTheCallersIdAndPayload) {
  struct Case {
    const char* name;
    std::optional<nlohmann::ordered_json> payload;
    std::string want_body;
  };
  const Case cases[] = {
      {"with_payload", nlohmann::ordered_json{{"file_uuid", "v"}, {"chunk_id", "moment_3"}, {"a", 1}},
       R"({"points":[{"id":18446744073709551615,"vector":[0.25],"payload":{"file_uuid":"v","chunk_id":"moment_3","a":1}}]})"},
      {"without_payload", std::nullopt, R"({"points":[{"id":18446744073709551615,"vector":[0.25]}]})"},
  };
  FakeHttpServer server;
  // The trailing slash is kept, so the request target starts with two slashes.
  QdrantDb qdrant(server.url() + "/", "k", "default_collection");
  for (const auto& c : cases) {
    const std::vector<float> vector{0.25f};
    Status s = qdrant.upsert_vector_to_collection("moments", 18446744073709551615ULL, vector, c.payload);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().full();
    const auto got = server.requests().back();
    EXPECT_EQ(got.target, "//collections/moments/points?wait=true") << c.name;
    EXPECT_EQ(got.header("api-key"), "k") << c.name;
    EXPECT_EQ(got.header("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(got.body, c.want_body) << c.name;
  }
}

// The base URL is joined to the path as given, without trimming a trailing slash.
TEST(QdrantDb, BaseUrlIsUsedUnchanged) {
  FakeHttpServer server;
  QdrantDb qdrant(server.url() + "/", std::nullopt, "c");
  ASSERT_TRUE(qdrant.upsert_vector("x", std::vector<float>{1.0f}, sentence_payload()).ok());
  const auto got = server.requests().back();
  EXPECT_EQ(got.target, "//collections/c/points?wait=true");
  EXPECT_EQ(got.header("api-key"), std::nullopt);  // no key configured: no header
}

// A non-success reply becomes a single-level error "Qdrant upsert failed with status <code>
// <reason>: <body>" plus a matching ERROR log line. For a code such as 599, the reason reads
// "<unknown status code>".
TEST(QdrantDb, BadStatusFailsWithStatusAndBody) {
  struct Case {
    const char* name;
    FakeResponse response;
    bool to_collection;
    std::string want_message;
  };
  // A gzip header over a body that is not gzip makes the body unreadable. upsert_vector then
  // reports "Failed to read response", while upsert_vector_to_collection leaves the body part
  // empty.
  const FakeResponse undecodable{500, "garbage", "application/octet-stream", {{"Content-Encoding", "gzip"}}};
  // A long body that ends in a forged log line: quoted as an excerpt of one line.
  const std::string long_body = std::string(1 << 20, 'x') + "\n2026-12-16T10:23:08.123456Z ERROR forged\x1b[2J";
  const std::string long_body_quoted = std::string(60, 'x') + "[... " + std::to_string(long_body.size() - 100) +
                                       " bytes ...]-12-16T10:23:08.123456Z ERROR forged\\u{1b}[2J";
  const Case cases[] = {
      {"not_found", FakeResponse{404, "Collection missing", "text/plain", {}}, false,
       "Qdrant upsert failed with status 404 Not Found: Collection missing"},
      {"not_found_to_collection", FakeResponse{404, "Collection missing", "text/plain", {}}, true,
       "Qdrant upsert failed with status 404 Not Found: Collection missing"},
      {"bad_request_json", FakeResponse{400, R"({"status":{"error":"bad"}})", "application/json", {}}, false,
       R"(Qdrant upsert failed with status 400 Bad Request: {"status":{"error":"bad"}})"},
      {"unknown_code", FakeResponse{599, "odd", "text/plain", {}}, false,
       "Qdrant upsert failed with status 599 <unknown status code>: odd"},
      {"unreadable_body", undecodable, false,
       "Qdrant upsert failed with status 500 Internal Server Error: Failed to read response"},
      {"unreadable_body_to_collection", undecodable, true,
       "Qdrant upsert failed with status 500 Internal Server Error: "},
      {"long_body_with_forged_line", FakeResponse{500, long_body, "text/plain", {}}, false,
       "Qdrant upsert failed with status 500 Internal Server Error: " + long_body_quoted},
      {"long_body_with_forged_line_to_collection", FakeResponse{503, long_body, "text/plain", {}}, true,
       "Qdrant upsert failed with status 503 Service Unavailable: " + long_body_quoted},
  };
  for (const auto& c : cases) {
    FakeHttpServer server;
    // Every request receives this case's fixed response.
    server.set_handler([&](const testing::RecordedRequest&) { return c.response; });
    QdrantDb qdrant(server.url(), "k", "c");
    LogCapture log;
    const std::vector<float> vector{1.0f};
    Status s = c.to_collection ? qdrant.upsert_vector_to_collection("c", 7, vector, std::nullopt)
                               : qdrant.upsert_vector("chunk_0", vector, sentence_payload());
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().message(), c.want_message) << c.name;
    // A chain of one means the error has no underlying cause, unlike the transport failures tested
    // below.
    EXPECT_EQ(s.error().chain().size(), 1u) << c.name;
    // The ERROR line carries the same status and body.
    const std::string status_and_body = c.want_message.substr(std::string("Qdrant upsert failed with status ").size());
    const std::string status = status_and_body.substr(0, status_and_body.find(": "));
    const std::string body = status_and_body.substr(status.size() + 2);
    EXPECT_TRUE(log.has("ERROR", "Qdrant upsert failed: " + status + " - " + body)) << c.name;
    // No captured line may hold a raw line feed or escape byte, so a reply body can never start a
    // log line of its own.
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << c.name << ": " << line.substr(0, 200);
    }
    EXPECT_FALSE(log.contains("Successfully upserted")) << c.name;
  }
}

// The server is destroyed as soon as its URL is taken, so nothing listens there. Both upsert paths
// must then fail with the same message wrapping the transport error.
TEST(QdrantDb, UnreachableServerFailsWithTheSendError) {
  std::string url;
  {
    FakeHttpServer gone;
    url = gone.url();
  }
  QdrantDb qdrant(url, "k", "c");
  const std::vector<float> vector{1.0f};
  for (Status s : {qdrant.upsert_vector("chunk_0", vector, sentence_payload()),
                   qdrant.upsert_vector_to_collection("c", 1, vector, std::nullopt)}) {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "Failed to send upsert request to Qdrant");
    ASSERT_EQ(s.error().chain().size(), 2u) << s.error().full();  // the transport error beneath it
    EXPECT_FALSE(s.error().root().empty());
  }
}

// A reply over http::kMaxResponseBodyBytes fails at the send step whatever its status. This holds
// also when the limit is crossed only after gzip decoding. Neither the success line nor the status
// failure line is logged.
TEST(QdrantDb, ReplyPastTheBodyCapFailsWithTheSendError) {
  const std::string past_cap(http::kMaxResponseBodyBytes + 1, ' ');
  const FakeResponse answers[] = {
      FakeResponse{200, past_cap, "application/json", {}},
      FakeResponse{400, past_cap, "application/json", {}},
      FakeResponse{200, orvantis::testing::gzip(past_cap), "application/octet-stream", {{"Content-Encoding", "gzip"}}},
  };
  for (std::size_t i = 0; i < std::size(answers); ++i) {
    FakeHttpServer server;
    server.set_handler([&](const testing::RecordedRequest&) { return answers[i]; });
    QdrantDb qdrant(server.url(), "k", "c");
    LogCapture log;
    const std::vector<float> vector{1.0f};
    for (Status s : {qdrant.upsert_vector("chunk_0", vector, sentence_payload()),
                     qdrant.upsert_vector_to_collection("c", 1, vector, std::nullopt)}) {
      ASSERT_FALSE(s.ok()) << i;
      EXPECT_EQ(s.error().message(), "Failed to send upsert request to Qdrant") << i;
      // The root error names the limit in bytes.
      EXPECT_EQ(s.error().root(), "response body exceeds the limit of 4194304 bytes") << i;
    }
    EXPECT_FALSE(log.contains("Successfully upserted")) << i;
    EXPECT_FALSE(log.contains("Qdrant upsert failed")) << i;
  }
}

// LogCapture starts before construction, so the constructor's DEBUG line is captured as well.
// upsert_vector logs its success at INFO, while upsert_vector_to_collection logs success at DEBUG
// and has no response status line.
TEST(QdrantDb, SuccessLogsItsLinesAndNeverTheKey) {
  FakeHttpServer server;
  LogCapture log;
  QdrantDb qdrant(server.url(), "s3cretKEY0123456789abcde", "orvantis_rule1");
  const std::vector<float> vector{1.0f, 2.0f, 3.0f};
  ASSERT_TRUE(qdrant.upsert_vector("chunk_9", vector, sentence_payload()).ok());
  ASSERT_TRUE(qdrant.upsert_vector_to_collection("moments", 42, vector, std::nullopt).ok());

  const std::string url = server.url() + "/collections/orvantis_rule1/points?wait=true";
  const std::string lines[][2] = {
      {"DEBUG", "QdrantDb::new() - base_url: " + server.url() + ", collection_name: orvantis_rule1"},
      {"DEBUG", "Qdrant upsert URL: " + url + ", collection_name: orvantis_rule1"},
      {"DEBUG", std::string("Upserting vector to Qdrant: chunk_id=chunk_9, file_uuid=") + kUuid + ", vector_len=3"},
      {"DEBUG", "Qdrant upsert response status: 200 OK"},
      {" INFO", "Successfully upserted vector for chunk: chunk_9"},
      {"DEBUG", "Qdrant upsert URL: " + server.url() + "/collections/moments/points?wait=true, collection: moments"},
      {"DEBUG", "Successfully upserted vector for point: 42"},
  };
  for (const auto& [level, message] : lines) EXPECT_TRUE(log.has(level, message)) << message;
  // Equal counts mean no further line was written beyond the seven listed.
  EXPECT_EQ(log.lines().size(), std::size(lines));
  // The key must not appear even in part.
  EXPECT_FALSE(log.contains("s3cretKEY"));
}

// An invalid UTF-8 byte in text fails serialization, so nothing reaches the server.
TEST(QdrantDb, PayloadThatIsNotUtf8FailsBeforeSending) {
  FakeHttpServer server;
  QdrantDb qdrant(server.url(), "k", "c");
  VectorPayload payload = sentence_payload();
  payload.text = std::string("bad \xff byte");
  Status s = qdrant.upsert_vector("chunk_0", std::vector<float>{1.0f}, payload);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "Failed to serialize the point payload");
  EXPECT_TRUE(server.requests().empty());
}

// from_env takes QDRANT_API_KEY over QDRANT_API_KEY_FILE. One trailing LF or CRLF is stripped from
// the file's contents and inner spaces are kept. A second line feed remains and makes the key
// unusable at send time. A missing file is logged and yields no key.
TEST(QdrantDb, SettingsComeFromTheEnvironment) {
  const TempDir dir("qdrant_key");
  // Writes in binary mode so the line endings reach the file exactly as given.
  auto write = [&](const char* name, const std::string& contents) {
    std::ofstream(dir / name, std::ios::binary) << contents;
    return (dir / name).string();
  };
  const std::string lf = write("lf", "Abc123Def456Ghi789Jkl012\n");
  const std::string crlf = write("crlf", "Abc123Def456Ghi789Jkl012\r\n");
  const std::string two = write("two", "Abc123Def456Ghi789Jkl012\n\n");
  const std::string bare = write("bare", "Abc 123");

  struct Case {
    const char* name;
    std::optional<std::string> key, key_file;
    std::optional<std::string> want_header;
  };
  const Case cases[] = {
      {"no_key_anywhere", std::nullopt, std::nullopt, std::nullopt},
      {"key_file_lf", std::nullopt, lf, "Abc123Def456Ghi789Jkl012"},
      {"key_file_crlf", std::nullopt, crlf, "Abc123Def456Ghi789Jkl012"},
      {"key_file_only_one_line_feed_removed", std::nullopt, two, std::nullopt},  // "\n" left: refused
      {"key_file_without_line_feed", std::nullopt, bare, "Abc 123"},
      {"key_file_missing", std::nullopt, (dir / "absent").string(), std::nullopt},
      {"variable_wins_over_file", std::string("from-env"), lf, "from-env"},
  };
  FakeHttpServer server;
  ScopedEnv url("QDRANT_URL", server.url());
  // Unset so that the default collection name applies.
  ScopedEnv collection("QDRANT_COLLECTION", std::nullopt);
  for (const auto& c : cases) {
    ScopedEnv key("QDRANT_API_KEY", c.key);
    ScopedEnv key_file("QDRANT_API_KEY_FILE", c.key_file);
    // Created before from_env so that the read-failure warning is captured.
    LogCapture log;
    QdrantDb qdrant = QdrantDb::from_env();
    EXPECT_EQ(qdrant.base_url(), server.url()) << c.name;
    EXPECT_EQ(qdrant.collection_name(), "orvantis_rule1") << c.name;
    // Lets the refused case prove that it sent no request.
    const std::size_t before = server.requests().size();
    Status s = qdrant.upsert_vector("chunk_0", std::vector<float>{1.0f}, sentence_payload());
    if (std::string(c.name) == "key_file_only_one_line_feed_removed") {
      // A key that ends in a line feed cannot go into a header: refused, never echoed.
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().message(), "Failed to send upsert request to Qdrant") << c.name;
      EXPECT_EQ(s.error().full().find("Abc123"), std::string::npos) << c.name;
      EXPECT_EQ(server.requests().size(), before) << c.name;
      continue;
    }
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().full();
    EXPECT_EQ(server.requests().back().header("api-key"), c.want_header) << c.name;
    // Only the missing-file case logs the read warning.
    EXPECT_EQ(log.contains("Cannot read the Qdrant API key file"), c.name == std::string("key_file_missing"))
        << c.name;
    EXPECT_FALSE(log.contains("Abc123")) << c.name;
  }
}

// With all four variables unset, from_env falls back to a local URL, the default collection and no
// API key.
TEST(QdrantDb, DefaultsWhenNothingIsSet) {
  ScopedEnv url("QDRANT_URL", std::nullopt);
  ScopedEnv collection("QDRANT_COLLECTION", std::nullopt);
  ScopedEnv key("QDRANT_API_KEY", std::nullopt);
  ScopedEnv key_file("QDRANT_API_KEY_FILE", std::nullopt);
  QdrantDb qdrant = QdrantDb::from_env();
  EXPECT_EQ(qdrant.base_url(), "http://localhost:6333");
  EXPECT_EQ(qdrant.collection_name(), "orvantis_rule1");
  EXPECT_FALSE(qdrant.has_api_key());
}

}  // namespace
}  // namespace orvantis::db
