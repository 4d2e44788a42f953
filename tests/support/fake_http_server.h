// A loopback HTTP server for tests of clients whose real server cannot run
// here. It listens on 127.0.0.1 on a port the system picks, records every
// request (method, target with query, headers, body) and answers with a
// response chosen per path or by a handler; by default 200 with "{}".
//
// A connection stays open for any number of requests while it is used at
// least once a second.
//
// Thread-safe: requests are served on the server's own threads while the test
// reads what was recorded. Destroy clients that keep connections alive before
// the server, or its shutdown waits for them to go idle (at most a second).
//
// The server compresses compressible bodies (text/*, application/json) itself
// when the client accepts that; to send a pre-encoded body, set its
// Content-Encoding header and a content type such as application/octet-stream
// (`gzip` below makes one).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace orvantis::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent, e.g. "//a/b?wait=true"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client's port: requests with the same port came over one connection.
  int remote_port = -1;

  // The first value of a header (names compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
};

// A 200 body written as the client takes it: `head` once, then `times` copies
// of `piece` (at least one byte), with its length or, when `chunked`, in the
// chunked transfer coding.
struct RepeatedBody {
  std::string head;
  std::string piece;
  std::size_t times = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  bool chunked = false;
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;

  // Starts listening; fails the test (ADD_FAILURE) when it cannot bind.
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", without a final slash.
  std::string url() const;

  // Answers requests whose path (the target without its query) is `path`.
  void respond(std::string path, FakeResponse response);
  // Answers every request that no `respond` path matches.
  void set_handler(Handler handler);
  // Answers requests whose path is `path` with 200 and a body of `times`
  // copies of `piece`, written as the client takes it, so that a large reply
  // costs the server no more than one piece.
  void respond_repeated(std::string path, std::string piece, std::size_t times);
  // The same with the body and headers that `body` describes.
  void respond_repeated(std::string path, RepeatedBody body);
  // Bytes of repeated bodies written so far (their head included, chunk
  // framing not): short of the whole when a client stopped reading.
  std::size_t repeated_bytes_sent() const;

  std::vector<RecordedRequest> requests() const;

 private:
  FakeResponse answer(const RecordedRequest& request);
  // The body of a `respond_repeated` path (the request recorded), or nullopt.
  std::optional<RepeatedBody> repeated_for(const RecordedRequest& request);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;

  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::pair<std::string, FakeResponse>> by_path_;
  Handler handler_;
  std::vector<std::pair<std::string, RepeatedBody>> repeated_;
  std::atomic<std::size_t> repeated_sent_{0};
};

// `data` compressed in the gzip format.
std::string gzip(std::string_view data);

}  // namespace orvantis::testing
