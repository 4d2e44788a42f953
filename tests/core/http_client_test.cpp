/*
 * Exercises the HTTP client against a local FakeHttpServer. Each test points a Client at
 * server.url() plus a path and sends a Request, then checks either the Response (status, body,
 * text()) or the error from send. Many tests also read back, through requests(), what the server
 * recorded. Together they cover what reaches the wire, that any status comes back as a response,
 * decoding of gzip and zstd bodies that were never asked for, the body-size cap after decoding and
 * as received, failures before a response arrives, the time limit, one client shared by several
 * threads, and status_text.
 */
#include "core/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_http_server.h"

namespace orvantis::http {
namespace {

using orvantis::testing::FakeHttpServer;
using orvantis::testing::FakeResponse;
using orvantis::testing::RecordedRequest;
using orvantis::testing::RepeatedBody;

// Takes the length from the array size, with N - 1 dropping only the terminator, so NUL bytes
// inside the literal are kept; building from the pointer alone would stop at the first \x00 of the
// encoded bodies below.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// A URL on which nothing listens: the port of a server that has just stopped.
std::string dead_url() {
  // The server lives only inside this call and is destroyed on return, so by the time the caller
  // uses the URL nothing answers on its port.
  FakeHttpServer server;
  return server.url();
}

TEST(HttpClient, SendsTheRequestAsGiven) {
  struct Case {
    const char* name;
    Request request;
    std::string want_method;
    std::string want_body;
  };
  FakeHttpServer server;
  const std::string base = server.url();
  const Case cases[] = {
      {"put_json", Request::json("PUT", base + "/collections/c/points?wait=true", R"({"a":1})"), "PUT",
       R"({"a":1})"},
      {"post_json", Request::json("POST", base + "//v1/embeddings", R"({"input":"x"})"), "POST",
       R"({"input":"x"})"},
      {"get_without_body", Request{"GET", base + "/health", {}, std::nullopt}, "GET", ""},
  };
  Client client;
  for (const auto& c : cases) {
    Request request = c.request;
    // The extra header is added to a copy of each case's request, so the check below can find it
    // among the headers the server recorded.
    request.headers.push_back({"api-key", "k3y"});
    Result<Response> response = client.send(request);
    ASSERT_TRUE(response.ok()) << c.name << ": " << response.error().full();
    EXPECT_EQ(response->status, 200) << c.name;
    EXPECT_EQ(response->body, "{}") << c.name;

    // Each case sends exactly one request before checking, so the last one recorded is the one
    // just sent.
    const auto got = server.requests().back();
    EXPECT_EQ(got.method, c.want_method) << c.name;
    // The server's target is the URL with the base cut off, which shows that the doubled slash in
    // //v1/embeddings and the ?wait=true query arrive unchanged.
    EXPECT_EQ(got.target, request.url.substr(base.size())) << c.name;
    EXPECT_EQ(got.body, c.want_body) << c.name;
    EXPECT_EQ(got.header("api-key"), "k3y") << c.name;
    // Without an Expect header the body is sent at once, not held back waiting for a 100 Continue.
    EXPECT_EQ(got.header("Expect"), std::nullopt) << c.name;
    // No compression is offered, so servers answer plainly.
    EXPECT_EQ(got.header("Accept-Encoding"), std::nullopt) << c.name;
    // Only the JSON cases carry a body; the GET case has std::nullopt and its Content-Type is not
    // checked.
    if (request.body) {
      EXPECT_EQ(got.header("Content-Type"), "application/json") << c.name;
    }
  }
}

TEST(HttpClient, AnyStatusIsAResponseWithItsBody) {
  FakeHttpServer server;
  server.respond("/missing", FakeResponse{404, "no such collection", "text/plain", {}});
  server.respond("/broken", FakeResponse{500, "", "text/plain", {}});
  Client client;
  for (auto [path, status, body] : {std::tuple{"/missing", 404, "no such collection"}, {"/broken", 500, ""}}) {
    Result<Response> response = client.send(Request{"GET", server.url() + path, {}, std::nullopt});
    ASSERT_TRUE(response.ok()) << path << ": " << response.error().full();
    EXPECT_EQ(response->status, status) << path;
    // The request succeeds at the transport level, and only success() tells that 404 and 500 are
    // errors; the body, even an empty one, is still readable through text().
    EXPECT_FALSE(response->success()) << path;
    ASSERT_TRUE(response->text().ok()) << path;
    EXPECT_EQ(response->text().value(), body) << path;
  }
}

TEST(HttpClient, DecodesBodiesEncodedUnasked) {
  struct Case {
    const char* name;
    std::string encoding;
    std::string encoded;
  };
  // '{"status":"ok"}' as written by Python's gzip.compress(mtime=0) and by `zstd`.
  const Case cases[] = {
      {"gzip", "gzip",
       bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x2a\x2e\x49\x2c\x29\x2d\x56\xb2\x52\xca\xcf\x56"
             "\xaa\x05\x00\xdd\xed\x13\x1d\x0f\x00\x00\x00")},
      {"zstd", "zstd",
       bytes("\x28\xb5\x2f\xfd\x00\x58\x79\x00\x00\x7b\x22\x73\x74\x61\x74\x75\x73\x22\x3a\x22\x6f\x6b\x22\x7d")},
  };
  FakeHttpServer server;
  Client client;
  for (const auto& c : cases) {
    server.respond("/" + c.encoding,
                   FakeResponse{200, c.encoded, "application/octet-stream", {{"Content-Encoding", c.encoding}}});
    Result<Response> response = client.send(Request{"GET", server.url() + "/" + c.encoding, {}, std::nullopt});
    ASSERT_TRUE(response.ok()) << c.name << ": " << response.error().full();
    // text() decodes by the response's Content-Encoding, although the request offered no encoding,
    // as the next check confirms.
    EXPECT_EQ(response->text().ok() ? response->text().value() : "", R"({"status":"ok"})") << c.name;
    EXPECT_EQ(server.requests().back().header("Accept-Encoding"), std::nullopt) << c.name;
  }
}

TEST(HttpClient, BodyPastTheCapFailsTheRequest) {
  struct Case {
    const char* name;
    FakeResponse answer;
    bool fails;
  };
  // at_cap is exactly kMaxResponseBodyBytes bytes, the most a body may hold; past_cap is one byte
  // more.
  const std::string at_cap(kMaxResponseBodyBytes, 'a');
  const std::string past_cap = at_cap + "b";
  const std::string gzip_past_cap = orvantis::testing::gzip(past_cap);  // a few KiB that decode past the cap
  // The compressed body must stay under 1% of the cap, so a failure in its case can only come from
  // the size after decoding.
  ASSERT_LT(gzip_past_cap.size(), kMaxResponseBodyBytes / 100);
  const Case cases[] = {
      {"plain_at_cap", FakeResponse{200, at_cap, "text/plain", {}}, false},
      {"plain_past_cap", FakeResponse{200, past_cap, "text/plain", {}}, true},
      {"plain_past_cap_with_error_status", FakeResponse{500, past_cap, "text/plain", {}}, true},
      {"gzip_decoding_past_cap", FakeResponse{200, gzip_past_cap, "application/octet-stream", {{"Content-Encoding", "gzip"}}},
       true},
  };
  FakeHttpServer server;
  Client client;
  for (const auto& c : cases) {
    // Each case registers its own path, named after the case, so answers from earlier cases cannot
    // be confused with it.
    server.respond("/" + std::string(c.name), c.answer);
    Result<Response> response = client.send(Request{"GET", server.url() + "/" + c.name, {}, std::nullopt});
    if (!c.fails) {
      ASSERT_TRUE(response.ok()) << c.name << ": " << response.error().full();
      EXPECT_EQ(response->body.size(), kMaxResponseBodyBytes) << c.name;
      continue;
    }
    ASSERT_FALSE(response.ok()) << c.name << ": got status " << response->status;
    // The message names the cap, 4194304 bytes, which is 4 MiB. It applies whatever the status, as
    // the 500 case shows.
    EXPECT_EQ(response.error().full(), "response body exceeds the limit of 4194304 bytes") << c.name;
    // The client is fine for the next request.
    Result<Response> next = client.send(Request{"GET", server.url() + "/small", {}, std::nullopt});
    ASSERT_TRUE(next.ok()) << c.name << ": " << next.error().full();
    EXPECT_EQ(next->body, "{}") << c.name;
  }
}

TEST(HttpClient, BodyPastTheCapIsNotReadToItsEnd) {
  FakeHttpServer server;
  // 16 × 4194304 bytes gives 64 MiB, served as 1024 pieces of 64 KiB.
  const std::size_t total = 16 * kMaxResponseBodyBytes;
  server.respond_repeated("/huge", std::string(64 * 1024, 'x'), total / (64 * 1024));
  Client client;
  Result<Response> response = client.send(Request{"GET", server.url() + "/huge", {}, std::nullopt});
  ASSERT_FALSE(response.ok()) << "got status " << response->status << " and " << response->body.size() << " bytes";
  // The client dropped the connection: the server could not write the rest
  // (the socket buffers between them hold a few MiB at most).
  EXPECT_LT(server.repeated_bytes_sent(), total / 2);
}

TEST(HttpClient, BodyIsCappedAsReceivedToo) {
  struct Case {
    const char* name;
    RepeatedBody body;
    bool fails;
  };
  // A gzip stream of empty stored blocks decodes to nothing however long it
  // runs: 256 MiB of it, with its length or chunked.
  const std::string gzip_header = bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03");
  std::string empty_blocks;
  // 13107 copies of the five-byte block make a piece of 65535 bytes. Sent 4096 times after the
  // 10-byte header, that is about 256 MiB.
  for (int i = 0; i < 13107; ++i) empty_blocks.append(bytes("\x00\x00\x00\xff\xff"));
  const std::vector<std::pair<std::string, std::string>> gzip_encoded = {{"Content-Encoding", "gzip"}};
  const std::string plain_piece(64 * 1024, 'a');
  // 4194304 / 65536 = 64 pieces, which fill the cap exactly. The one-byte head "b" of the past-cap
  // case pushes it one byte over.
  const std::size_t plain_pieces_at_cap = kMaxResponseBodyBytes / plain_piece.size();
  const Case cases[] = {
      {"endless_gzip_with_length", RepeatedBody{gzip_header, empty_blocks, 4096, gzip_encoded, false}, true},
      {"endless_gzip_chunked", RepeatedBody{gzip_header, empty_blocks, 4096, gzip_encoded, true}, true},
      // The chunk framing is not counted.
      {"plain_chunked_at_cap", RepeatedBody{"", plain_piece, plain_pieces_at_cap, {}, true}, false},
      {"plain_chunked_past_cap", RepeatedBody{"b", plain_piece, plain_pieces_at_cap, {}, true}, true},
  };
  FakeHttpServer server;
  // The time limit only keeps a client that reads it all from waiting long.
  Client client(ClientOptions{.request_timeout = std::chrono::seconds(60), .connect_timeout = {}});
  for (const Case& c : cases) {
    // For the gzip cases total is 10 + 65535 × 4096 bytes as sent; for the plain ones it is the
    // decoded size checked on success.
    const std::size_t total = c.body.head.size() + c.body.piece.size() * c.body.times;
    const std::string path = "/" + std::string(c.name);
    server.respond_repeated(path, c.body);
    // repeated_bytes_sent() counts over every case, so the difference after the request belongs to
    // this case alone.
    const std::size_t sent_before = server.repeated_bytes_sent();
    Result<Response> response = client.send(Request{"GET", server.url() + path, {}, std::nullopt});
    if (!c.fails) {
      ASSERT_TRUE(response.ok()) << c.name << ": " << response.error().full();
      EXPECT_EQ(response->body.size(), total) << c.name;
      continue;
    }
    ASSERT_FALSE(response.ok()) << c.name << ": got status " << response->status << " and "
                                << (response->body_error ? response->body_error->full() : "no body error");
    EXPECT_EQ(response.error().full(), "response body exceeds the limit of 4194304 bytes") << c.name;
    // Only the endless gzip bodies exceed 16 × the cap, and for them fewer than half the bytes may
    // have left the server. The plain chunked case is a single byte over, so how much of it was
    // sent says nothing.
    if (total > 16 * kMaxResponseBodyBytes) {
      EXPECT_LT(server.repeated_bytes_sent() - sent_before, total / 2) << c.name;
    }
  }
}

TEST(HttpClient, BodyThatCannotBeDecodedIsABodyErrorNotASendError) {
  FakeHttpServer server;
  server.respond("/bad", FakeResponse{502, "not gzip at all", "application/octet-stream", {{"Content-Encoding", "gzip"}}});
  Client client;
  Result<Response> response = client.send(Request{"GET", server.url() + "/bad", {}, std::nullopt});
  // Undecodable bytes under a gzip header still yield a Response with its status; the failure
  // shows only when text() is called.
  ASSERT_TRUE(response.ok()) << response.error().full();
  EXPECT_EQ(response->status, 502);
  EXPECT_FALSE(response->text().ok());
}

TEST(HttpClient, FailuresBeforeTheResponseHeadAreErrors) {
  struct Case {
    const char* name;
    Request request;
    std::string must_not_contain;
  };
  const Case cases[] = {
      {"connection_refused", Request::json("PUT", dead_url() + "/x", "{}"), ""},
      {"url_without_host", Request::json("POST", "/api/embeddings", "{}"), ""},
      {"empty_url", Request::json("POST", "", "{}"), ""},
      {"scheme_not_http", Request{"GET", "file:///etc/hostname", {}, std::nullopt}, ""},
      {"header_value_with_line_break",
       Request{"GET", "http://127.0.0.1:9/", {{"api-key", "secret\r\nX-Injected: 1"}}, std::nullopt}, "secret"},
      {"header_name_with_colon", Request{"GET", "http://127.0.0.1:9/", {{"a:b", "v"}}, std::nullopt}, ""},
  };
  Client client;
  for (const auto& c : cases) {
    Result<Response> response = client.send(c.request);
    ASSERT_FALSE(response.ok()) << c.name << ": got status " << response->status;
    EXPECT_FALSE(response.error().full().empty()) << c.name;
    // For the header holding a line break, the error message must not quote the header value. The
    // other cases only require some non-empty message.
    if (!c.must_not_contain.empty()) {
      EXPECT_EQ(response.error().full().find(c.must_not_contain), std::string::npos)
          << c.name << ": " << response.error().full();
    }
  }
}

TEST(HttpClient, RequestTimeLimitEndsASilentServer) {
  FakeHttpServer server;
  server.set_handler([](const RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    return FakeResponse{};
  });
  // The handler sleeps 3000 ms before it answers; the client allows 200 ms per request.
  Client client(ClientOptions{.request_timeout = std::chrono::milliseconds(200), .connect_timeout = {}});
  const auto start = std::chrono::steady_clock::now();
  Result<Response> response = client.send(Request{"GET", server.url() + "/slow", {}, std::nullopt});
  EXPECT_FALSE(response.ok());
  // 2500 ms is below the handler's sleep, so passing means the client gave up before any answer
  // could come.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(HttpClient, OneClientServesSeveralThreads) {
  FakeHttpServer server;
  server.set_handler([](const RecordedRequest& r) { return FakeResponse{200, r.body, "text/plain", {}}; });
  Client client;
  std::atomic<int> echoed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop variable changes before the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // t × 100 + i is distinct for every thread and round (t below 6, i below 10), so a reply
        // handed to the wrong thread fails the comparison and is not counted.
        const std::string body = std::to_string(t * 100 + i);
        Result<Response> r = client.send(Request{"POST", server.url() + "/echo", {}, body});
        if (r.ok() && r->body == body) ++echoed;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 6 threads × 10 requests, each answered with its own body.
  EXPECT_EQ(echoed.load(), 60);
}

TEST(HttpStatus, TextCarriesTheStandardReasonPhrase) {
  // 599 has no standard phrase, so its text ends in the "<unknown status code>" fallback.
  const std::pair<int, const char*> cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(status_text(code), want) << code;
}

}  // namespace
}  // namespace orvantis::http
