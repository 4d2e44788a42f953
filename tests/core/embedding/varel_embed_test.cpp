/*
 * Exercises the embedding client against local fake HTTP servers. It covers choosing the request
 * dialect from the base URL, reading the base URL from the environment, the request each dialect
 * sends, and how replies become a vector or an error. It also covers how failures to connect, to
 * answer or to stay under the body cap are reported. Each error has a fixed message() plus a cause
 * chain read through full(). Several tests then send a second text on the same Embedder to show
 * that a failed request leaves it usable, and one counts client ports to show that the connection
 * is reused.
 */
#include "core/embedding/varel_embed.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_embed_server.h"
#include "support/scoped_env.h"

namespace orvantis::embedding {
namespace {

using orvantis::testing::FakeEmbedServer;
using orvantis::testing::FakeHttpServer;
using orvantis::testing::FakeResponse;
using orvantis::testing::ScopedEnv;
using ::testing::HasSubstr;

using namespace std::chrono_literals;

// Half-second limits keep the failure tests short while staying well below the three-second stall
// the fake uses for the silent case.
const http::ClientOptions kShortLimits{.request_timeout = 500ms, .connect_timeout = 500ms};

// A base URL that picks the dialect whatever the fake's port: ":1143" in the
// path chooses the OpenAI style.
std::string base_for(EmbedApi api, const FakeEmbedServer& server) {
  // The fake's URL has no path, so appending "/x:1143" puts the marker into the path, as in the
  // in_path case. Each request target then starts with that path.
  return api == EmbedApi::kOpenAi ? server.url() + "/x:1143" : server.url();
}

// Builds a reply with no extra headers; the fourth member is the header list, which only the gzip
// case fills.
FakeResponse reply(int status, std::string body, std::string content_type = "application/json") {
  return FakeResponse{status, std::move(body), std::move(content_type), {}};
}

const char* name_of(EmbedApi api) { return api == EmbedApi::kOpenAi ? "openai" : "ollama"; }

// A URL on which nothing listens: the port of a server that has just stopped.
std::string dead_url() {
  // The server is destroyed when the function returns, after its URL has been copied, so the port
  // it held is closed.
  FakeHttpServer server;
  return server.url();
}

// A listener on 127.0.0.1 that never accepts, its queue already full: a
// further connection attempt is neither accepted nor refused.
class NeverAccepts {
 public:
  // The address is zero-initialized, so the listener binds to port 0 on loopback and the system
  // picks a free port, which getsockname then reads back into addr.
  NeverAccepts() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot set up the listener";
    }
    port_ = ntohs(addr.sin_port);
    // Four non-blocking connects, whose results are ignored, fill the backlog of zero before the
    // test makes its own attempt. Their descriptors stay open until the destructor closes them
    // along with the listener.
    for (int i = 0; i < 4; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(fd);
    }
  }
  ~NeverAccepts() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(Embedder, BaseUrlChoosesTheApi) {
  struct Case {
    const char* name;
    const char* base_url;
    EmbedApi want;
  };
  const Case cases[] = {
      {"default", kDefaultEmbedUrl, EmbedApi::kOpenAi},
      {"port_11434", "http://gpu-box:11434", EmbedApi::kOpenAi},
      {"port_11430", "http://gpu-box:11430", EmbedApi::kOpenAi},
      {"port_1143", "http://gpu-box:1143", EmbedApi::kOpenAi},
      {"port_8080", "http://gpu-box:8080", EmbedApi::kOllama},
      {"in_path", "http://gpu-box/proxy:1143", EmbedApi::kOpenAi},
      {"in_query", "http://gpu-box:8080/?via=:11436", EmbedApi::kOpenAi},
      {"no_colon", "http://gpu-box/1143", EmbedApi::kOllama},
      {"empty", "", EmbedApi::kOllama},
  };
  // Any ":1143" substring anywhere selects kOpenAi: ":11434" and ":11430" contain it, and so can a
  // path or a query. Without the colon, as in "/1143", or with an empty URL, the choice is
  // kOllama.
  for (const auto& c : cases) EXPECT_EQ(embed_api_for(c.base_url), c.want) << c.name;
}

TEST(Embedder, BaseUrlComesFromTheEnvironmentVerbatim) {
  {
    ScopedEnv unset("ORVANTIS_EMBED_URL", std::nullopt);
    Embedder e = Embedder::from_env("embeddinggemma-300m");
    // With the variable unset, the default base is used. It contains ":11436", so the kOpenAi
    // dialect follows, with a ten-second connect limit and a two-minute total limit.
    EXPECT_EQ(e.base_url(), "http://localhost:11436");
    EXPECT_EQ(e.api(), EmbedApi::kOpenAi);
    EXPECT_EQ(e.model(), "embeddinggemma-300m");
    EXPECT_EQ(e.client_options().connect_timeout, std::chrono::milliseconds(10s));
    EXPECT_EQ(e.client_options().request_timeout, std::chrono::milliseconds(120s));
  }
  {
    ScopedEnv slash("ORVANTIS_EMBED_URL", " http://h:8080/ ");
    // The value is taken as it stands, with its blanks and trailing slash.
    EXPECT_EQ(Embedder::from_env("m").base_url(), " http://h:8080/ ");
  }
  {
    // Set but empty is set: Ollama style on the URL "/api/embeddings", which
    // cannot be sent.
    ScopedEnv empty("ORVANTIS_EMBED_URL", "");
    Embedder e = Embedder::from_env("m");
    EXPECT_EQ(e.base_url(), "");
    auto v = e.embed_with_prefix("text", "p: ");
    ASSERT_FALSE(v.ok());
    // The failure shows up only when sending, with the kOllama send message, and not when the
    // Embedder is built.
    EXPECT_EQ(v.error().message(), "Failed to send embedding request to Ollama");
  }
}

TEST(Embedder, SendsOneRequestInTheDialectsForm) {
  struct Case {
    const char* name;
    EmbedApi api;
    const char* suffix;  // appended to the base URL
    std::string text;
    std::string want_path;  // after the fake's base
    std::string want_body;
  };
  const Case cases[] = {
      {"openai", EmbedApi::kOpenAi, "", "A \"quoted\" line\n", "/x:1143/v1/embeddings",
       R"({"input":"search_document: A \"quoted\" line\n","model":"embeddinggemma-300m"})"},
      {"ollama", EmbedApi::kOllama, "", "Grüße", "/api/embeddings",
       R"({"model":"embeddinggemma-300m","prompt":"search_document: Grüße"})"},
      {"openai_trailing_slash", EmbedApi::kOpenAi, "/", "", "/x:1143//v1/embeddings",
       R"({"input":"search_document: ","model":"embeddinggemma-300m"})"},
      {"ollama_trailing_slash", EmbedApi::kOllama, "/", "t", "//api/embeddings",
       R"({"model":"embeddinggemma-300m","prompt":"search_document: t"})"},
  };
  for (const auto& c : cases) {
    FakeEmbedServer server;
    // A new fake for each case, so that requests() holds only this case's traffic.
    Embedder e("embeddinggemma-300m", base_for(c.api, server) + c.suffix);
    auto v = e.embed_with_prefix(c.text, "search_document: ");
    ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().full();
    // vector_for gives the vector the fake answers for an input, so a match shows that the prefix
    // was joined to the text before sending.
    EXPECT_EQ(*v, server.vector_for("search_document: " + c.text)) << c.name;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].method, "POST") << c.name;
    // The path is the base plus "/v1/embeddings" or "/api/embeddings" with no merging of slashes,
    // so a trailing slash yields "//".
    EXPECT_EQ(requests[0].target, c.want_path) << c.name;
    // Bodies are compact JSON with their keys in sorted order: kOpenAi sends input and model, and
    // kOllama sends model and prompt. Quotes and the newline in the text are escaped, while
    // non-ASCII text passes through unescaped.
    EXPECT_EQ(requests[0].body, c.want_body) << c.name;
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json") << c.name;
    // Neither dialect sends an Authorization header.
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt) << c.name;
  }
}

TEST(Embedder, RepliesAreReadOrFailWithTheDialectsMessage) {
  struct Case {
    const char* name;
    EmbedApi api;
    FakeResponse answer;
    std::optional<std::vector<float>> want;  // else the error below
    std::string want_error;
    std::string want_cause;  // part of the whole chain
  };
  // A long error body that ends in a forged log line: quoted as an excerpt of
  // one line.
  const std::string long_body = std::string(1 << 20, 'x') + "\n2026-12-16T10:23:08.123456Z ERROR forged\x1b[2J";
  const std::string long_body_quoted = std::string(60, 'x') + "[... " + std::to_string(long_body.size() - 100) +
                                       " bytes ...]-12-16T10:23:08.123456Z ERROR forged\\u{1b}[2J";
  const Case cases[] = {
      {"openai_first_of_three", EmbedApi::kOpenAi,
       reply(200, R"({"data":[{"embedding":[0.5,-1,2e3],"index":0},{"embedding":[7]},{"embedding":[]}],"usage":{}})"),
       std::vector<float>{0.5f, -1.0f, 2000.0f}, "", ""},
      {"openai_empty_data", EmbedApi::kOpenAi, reply(200, R"({"data":[]})"), std::vector<float>{}, "", ""},
      {"ollama_vector", EmbedApi::kOllama, reply(200, R"({"embedding":[1.25,0],"extra":{"x":[null]}})"),
       std::vector<float>{1.25f, 0.0f}, "", ""},
      {"openai_500", EmbedApi::kOpenAi, reply(500, "overloaded", "text/plain"), std::nullopt,
       "Embedding API error (500 Internal Server Error): overloaded", ""},
      {"ollama_500", EmbedApi::kOllama, reply(500, "overloaded", "text/plain"), std::nullopt,
       "Ollama API error (500 Internal Server Error): overloaded", ""},
      // The server sends a reason phrase of its own; the message shows none.
      {"openai_status_without_phrase", EmbedApi::kOpenAi, reply(599, "odd", "text/plain"), std::nullopt,
       "Embedding API error (599 <unknown status code>): odd", ""},
      {"ollama_503_empty_body", EmbedApi::kOllama, reply(503, "", "text/plain"), std::nullopt,
       "Ollama API error (503 Service Unavailable): ", ""},
      {"openai_long_body_with_forged_line", EmbedApi::kOpenAi, reply(500, long_body, "text/plain"), std::nullopt,
       "Embedding API error (500 Internal Server Error): " + long_body_quoted, ""},
      {"ollama_long_body_with_forged_line", EmbedApi::kOllama, reply(502, long_body, "text/plain"), std::nullopt,
       "Ollama API error (502 Bad Gateway): " + long_body_quoted, ""},
      {"openai_not_json", EmbedApi::kOpenAi, reply(200, "<html>", "text/html"), std::nullopt,
       "Failed to parse embedding response", "at line 1 column"},
      {"ollama_not_json", EmbedApi::kOllama, reply(200, "<html>", "text/html"), std::nullopt,
       "Failed to parse Ollama response", "at line 1 column"},
      {"openai_trailing_text", EmbedApi::kOpenAi, reply(200, R"({"data":[]} x)"), std::nullopt,
       "Failed to parse embedding response", "trailing characters"},
      {"ollama_trailing_text", EmbedApi::kOllama, reply(200, R"({"embedding":[1]}{})"), std::nullopt,
       "Failed to parse Ollama response", "trailing characters"},
      {"openai_without_data", EmbedApi::kOpenAi, reply(200, R"({"embedding":[1]})"), std::nullopt,
       "Failed to parse embedding response", "missing field `data`"},
      {"openai_element_without_embedding", EmbedApi::kOpenAi, reply(200, R"({"data":[{"index":0}]})"), std::nullopt,
       "Failed to parse embedding response", "missing field `embedding`"},
      {"ollama_without_embedding", EmbedApi::kOllama, reply(200, R"({"data":[]})"), std::nullopt,
       "Failed to parse Ollama response", "missing field `embedding`"},
      {"ollama_null_element", EmbedApi::kOllama, reply(200, R"({"embedding":[1,null]})"), std::nullopt,
       "Failed to parse Ollama response", "invalid type: null, expected f32"},
      // Every element of data is read, not only the first.
      {"openai_later_element_broken", EmbedApi::kOpenAi,
       reply(200, R"({"data":[{"embedding":[1]},{"embedding":["a"]}]})"), std::nullopt,
       "Failed to parse embedding response", "expected f32"},
      {"openai_reply_of_another_kind", EmbedApi::kOpenAi, reply(200, "[1]"), std::nullopt,
       "Failed to parse embedding response", "invalid type: integer `1`, expected a sequence"},
      {"ollama_reply_of_another_kind", EmbedApi::kOllama, reply(200, R"("x")"), std::nullopt,
       "Failed to parse Ollama response", "expected struct EmbedResponse"},
      {"openai_element_with_control_characters", EmbedApi::kOpenAi,
       reply(200, R"({"data":[{"embedding":["\u009b31m\u001b"]}]})"), std::nullopt,
       "Failed to parse embedding response", R"(invalid type: string "\u{9b}31m\u{1b}", expected f32)"},
  };
  for (const auto& c : cases) {
    FakeEmbedServer server;
    // The rule answers every input with this case's canned reply and no delay.
    server.set_rule([&](const std::string&) { return FakeEmbedServer::Answer{c.answer, {}}; });
    Embedder e("m", base_for(c.api, server));
    auto v = e.embed_with_prefix("t", "p");
    // Success cases compare the vector. For kOpenAi only the first element of data is used, and an
    // empty data list gives an empty vector.
    if (c.want) {
      ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().full();
      EXPECT_EQ(*v, *c.want) << c.name;
      continue;
    }
    ASSERT_FALSE(v.ok()) << c.name;
    // message() is the dialect's fixed text. Status replies include the code, the standard reason
    // phrase (or "<unknown status code>") and the body, while parse failures name only the dialect
    // and leave the parser's detail to the cause.
    EXPECT_EQ(v.error().message(), c.want_error) << c.name;
    // full() joins the whole cause chain, so the parser's detail, such as its position or a
    // missing field, is matched as a substring.
    EXPECT_THAT(v.error().full(), HasSubstr(c.want_cause)) << c.name;
  }
}

TEST(Embedder, UnansweredRequestsFailWithTheSendMessageAndTheNextOneWorks) {
  for (EmbedApi api : {EmbedApi::kOpenAi, EmbedApi::kOllama}) {
    // Every transport failure in this test gets the same send message, whichever way the attempt
    // failed.
    const std::string want = api == EmbedApi::kOpenAi ? "Failed to send embedding request"
                                                      : "Failed to send embedding request to Ollama";
    const std::string path = api == EmbedApi::kOpenAi ? "/x:1143" : "";

    // Nothing listens: fails at once.
    auto refused = Embedder("m", dead_url() + path, kShortLimits).embed_with_prefix("t", "");
    ASSERT_FALSE(refused.ok()) << name_of(api);
    EXPECT_EQ(refused.error().message(), want) << name_of(api);

    // A listener that never accepts: the connect time limit ends the wait.
    NeverAccepts never;
    const auto start = std::chrono::steady_clock::now();
    auto unaccepted =
        Embedder("m", never.url() + path, {.request_timeout = {}, .connect_timeout = 300ms}).embed_with_prefix("t", "");
    ASSERT_FALSE(unaccepted.ok()) << name_of(api);
    EXPECT_EQ(unaccepted.error().message(), want) << name_of(api);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << name_of(api);

    // Accepted but never answered: the total time limit ends the wait, and
    // the same Embedder serves the next text.
    FakeEmbedServer server;
    server.set_rule([](const std::string& input) -> std::optional<FakeEmbedServer::Answer> {
      // Only the input "slow" is held for three seconds, well past the 500 ms total limit.
      // Returning nullopt leaves every other input to the fake's normal answer, which vector_for
      // reproduces.
      if (input == "slow") return FakeEmbedServer::Answer{FakeResponse{}, 3s};
      return std::nullopt;
    });
    Embedder e("m", base_for(api, server), kShortLimits);
    auto silent = e.embed_with_prefix("slow", "");
    ASSERT_FALSE(silent.ok()) << name_of(api);
    EXPECT_EQ(silent.error().message(), want) << name_of(api);
    // The second call on the same Embedder must succeed, so the timed-out exchange must not leave
    // the client stuck.
    auto next = e.embed_with_prefix("fast", "");
    ASSERT_TRUE(next.ok()) << name_of(api) << ": " << next.error().full();
    EXPECT_EQ(*next, server.vector_for("fast")) << name_of(api);
  }
}

TEST(Embedder, RepliesPastTheBodyCapFailWithTheSendMessageAndTheNextOneWorks) {
  // Bodies a little past the cap: plain, plain with an error status, and a
  // small gzip body that decodes past it.
  const std::string past_cap(http::kMaxResponseBodyBytes + 1, ' ');
  const FakeResponse answers[] = {
      reply(200, past_cap),
      reply(500, past_cap, "text/plain"),
      FakeResponse{200, orvantis::testing::gzip(past_cap), "application/octet-stream", {{"Content-Encoding", "gzip"}}},
  };
  for (EmbedApi api : {EmbedApi::kOpenAi, EmbedApi::kOllama}) {
    const std::string want = api == EmbedApi::kOpenAi ? "Failed to send embedding request"
                                                      : "Failed to send embedding request to Ollama";
    // Each reply gets its own fake server, which answers "huge" with that reply and "fine"
    // normally.
    for (std::size_t i = 0; i < std::size(answers); ++i) {
      FakeEmbedServer server;
      server.set_rule([&](const std::string& input) -> std::optional<FakeEmbedServer::Answer> {
        if (input == "huge") return FakeEmbedServer::Answer{answers[i], {}};
        return std::nullopt;
      });
      Embedder e("m", base_for(api, server));
      auto huge = e.embed_with_prefix("huge", "");
      ASSERT_FALSE(huge.ok()) << name_of(api) << " " << i;
      EXPECT_EQ(huge.error().message(), want) << name_of(api) << " " << i;
      // An oversized body, even one with an error status, is reported as a send failure and not as
      // an API error, with the cap named in the cause.
      EXPECT_THAT(huge.error().full(), HasSubstr("response body exceeds the limit")) << name_of(api) << " " << i;
      auto next = e.embed_with_prefix("fine", "");
      ASSERT_TRUE(next.ok()) << name_of(api) << " " << i << ": " << next.error().full();
      EXPECT_EQ(*next, server.vector_for("fine")) << name_of(api) << " " << i;
      // The client does not ask for compression, so the gzip reply is one the server sends
      // unasked.
      EXPECT_EQ(server.requests().back().header("Accept-Encoding"), std::nullopt) << name_of(api) << " " << i;
    }
  }
}

TEST(Embedder, OneEmbedderKeepsOneConnection) {
  FakeEmbedServer server;
  Embedder e("m", server.url());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(e.embed_with_prefix(std::to_string(i), "").ok()) << i;
  std::set<int> ports;
  for (const auto& r : server.requests()) ports.insert(r.remote_port);
  // Twenty sequential requests that all arrive from one client port show that the Embedder reuses
  // a single connection rather than opening one for each call.
  EXPECT_EQ(ports.size(), 1u);
}

}  // namespace
}  // namespace orvantis::embedding
