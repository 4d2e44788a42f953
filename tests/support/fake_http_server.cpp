#include "support/fake_http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace orvantis::testing {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  // Header names compare case-insensitively, and tolower gets unsigned char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // The first header with a matching name wins.
    if (same_name(n, name)) return v;
  }
  return std::nullopt;
}

FakeHttpServer::FakeHttpServer() : server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_timeout(1);
  // A high request limit per connection keeps keep-alive connections from being cut by count.
  server_->set_keep_alive_max_count(1'000'000);
  server_->set_tcp_nodelay(true);  // else each reply's body waits for a delayed ACK
  // One handler serves every method registered below.
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    for (const auto& [n, v] : req.headers) rec.headers.emplace_back(n, v);
    rec.body = req.body;
    rec.remote_port = req.remote_port;
    // Repeated bodies are checked first, so they take precedence over respond() entries and the
    // handler.
    if (std::optional<RepeatedBody> repeat = repeated_for(rec)) {
      for (const auto& [n, v] : repeat->headers) res.set_header(n, v);
      // For example, a 3-byte head and a 4-byte piece sent 2 times give 11 bytes.
      const std::size_t total = repeat->head.size() + repeat->piece.size() * repeat->times;
      // Writes, from `offset`, at most `length` bytes of the head or of one piece.
      auto write_from = [this, total, head = std::move(repeat->head), piece = std::move(repeat->piece)](
                            std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::string_view rest;
        // Inside the head, the rest of the head is written. Past it, the position in the piece is
        // found by modulo: at offset 9, (9 - 3) % 4 = 2 leaves the last 2 bytes of a piece.
        if (offset < head.size()) {
          rest = std::string_view(head).substr(offset);
        } else {
          rest = std::string_view(piece).substr((offset - head.size()) % piece.size());
        }
        // The bound total - offset keeps the last piece from running past the declared size.
        const std::size_t n = std::min({length, rest.size(), total - offset});
        if (!sink.write(rest.data(), n)) return false;
        // Only bytes the sink accepted are counted; a failed write stops the provider.
        repeated_sent_ += n;
        return true;
      };
      if (repeat->chunked) {
        res.set_chunked_content_provider(
            "application/octet-stream", [total, write_from](std::size_t offset, httplib::DataSink& sink) {
              // The chunked provider is called until it marks the stream done, which happens once
              // the offset reaches the total.
              if (offset >= total) {
                sink.done();
                return true;
              }
              return write_from(offset, total - offset, sink);
            });
      } else {
        // A sized provider, so the reply carries total as its length.
        res.set_content_provider(total, "application/octet-stream", write_from);
      }
      return;
    }
    // answer records the request itself.
    FakeResponse answer_for = answer(rec);
    res.status = answer_for.status;
    for (const auto& [n, v] : answer_for.headers) res.set_header(n, v);
    res.set_content(answer_for.body, answer_for.content_type);
  };
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  server_->Put(".*", serve);
  server_->Patch(".*", serve);
  server_->Delete(".*", serve);
  server_->Options(".*", serve);

  // The OS picks the port, and a non-positive result means binding failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    ADD_FAILURE() << "fake HTTP server could not bind to 127.0.0.1";
    return;
  }
  // The accept loop runs on its own thread, and the destructor stops and joins it.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs: wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_->is_running()) ADD_FAILURE() << "fake HTTP server did not start";
}

FakeHttpServer::~FakeHttpServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpServer::respond(std::string path, FakeResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  // Setting a path again replaces its response instead of adding a second entry.
  for (auto& entry : by_path_) {
    if (entry.first == path) {
      entry.second = std::move(response);
      return;
    }
  }
  by_path_.emplace_back(std::move(path), std::move(response));
}

void FakeHttpServer::set_handler(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

void FakeHttpServer::respond_repeated(std::string path, std::string piece, std::size_t times) {
  // No head, no extra headers, and not chunked.
  respond_repeated(std::move(path), RepeatedBody{{}, std::move(piece), times, {}, false});
}

void FakeHttpServer::respond_repeated(std::string path, RepeatedBody body) {
  // An empty piece is refused because the provider divides by the piece size.
  if (body.piece.empty()) {
    ADD_FAILURE() << "respond_repeated needs a piece of at least one byte";
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  repeated_.emplace_back(std::move(path), std::move(body));
}

std::size_t FakeHttpServer::repeated_bytes_sent() const { return repeated_sent_.load(); }

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::optional<RepeatedBody> FakeHttpServer::repeated_for(const RecordedRequest& request) {
  const std::string path = request.target.substr(0, request.target.find('?'));
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [p, entry] : repeated_) {
    if (p == path) {
      // Repeated requests are recorded here, since answer is not reached for them.
      requests_.push_back(request);
      return entry;
    }
  }
  return std::nullopt;
}

FakeResponse FakeHttpServer::answer(const RecordedRequest& request) {
  const std::string path = request.target.substr(0, request.target.find('?'));
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(request);
    for (const auto& [p, response] : by_path_) {
      if (p == path) return response;
    }
    // The handler is copied under the lock and called without it, so it may take its time or call
    // back into the server.
    handler = handler_;
  }
  if (handler) return handler(request);
  return FakeResponse{};
}

std::string gzip(std::string_view data) {
  httplib::detail::gzip_compressor compressor;
  std::string out;
  // One call with last set finishes the gzip stream, and every output block is appended.
  const bool ok = compressor.compress(data.data(), data.size(), /*last=*/true, [&out](const char* p, std::size_t n) {
    out.append(p, n);
    return true;
  });
  if (!ok) ADD_FAILURE() << "gzip compression failed";
  return out;
}

}  // namespace orvantis::testing
