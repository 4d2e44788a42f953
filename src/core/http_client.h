// A small blocking HTTP/1.1 and HTTP/2 client over libcurl.
//
// One `Client` holds its time limits and a few idle curl handles for
// connection reuse; `send` may be called from several threads at once (each
// call uses a handle of its own). Requests ask for no content encoding (no
// Accept-Encoding header), so servers answer plainly; a body that a server
// encodes anyway (gzip, deflate, br, zstd) is still decoded. Proxies come from
// the environment (http_proxy, https_proxy, no_proxy, ...) and HTTPS uses the
// system's TLS and certificate store. Only http and https URLs are accepted;
// redirects are not followed (a 3xx is returned like any other status).
//
// A response body is held whole in memory, so it is capped at
// kMaxResponseBodyBytes, counted both as received and after decoding: past
// either the client stops reading, drops the connection and fails the
// request. (An encoded body that decodes to little or nothing is thus read no
// further than a plain one.) Error texts of the HTTP library are passed on
// with their control characters escaped (escape_controls, debug_string.h).
//
// `send` fails (an Error) when the request could not be sent, the response
// head did not arrive, or the body passed the cap; any other status that
// arrives is a Response, and a body that broke off after the head is reported
// inside the Response.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orvantis::http {

// The largest response body that a request accepts, as received and after
// decoding. Far above any reply of the embedding server or Qdrant (an
// embedding reply is some tens of KiB).
inline constexpr std::size_t kMaxResponseBodyBytes = 4 * 1024 * 1024;

struct ClientOptions {
  // Limit for the whole exchange: connecting, sending and receiving the
  // response. Unset: no limit.
  std::optional<std::chrono::milliseconds> request_timeout;
  // Limit for establishing a connection. Unset: libcurl's own default (300 s).
  std::optional<std::chrono::milliseconds> connect_timeout;
};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // "GET", "PUT", "POST", ...
  std::string url;
  std::vector<Header> headers;
  // Sent as the request body when present (PUT and POST without one send an
  // empty body).
  std::optional<std::string> body;

  // A request with a JSON text as body and "Content-Type: application/json".
  static Request json(std::string method, std::string url, std::string json_text);
};

struct Response {
  int status = 0;
  // The body as far as it was received, already decoded.
  std::string body;
  // Set when the body broke off after the head had arrived (connection lost,
  // time limit, undecodable content encoding); `body` is then incomplete.
  std::optional<Error> body_error;

  bool success() const { return status >= 200 && status <= 299; }
  // The whole body, or the error met while reading it.
  Result<std::string> text() const;
};

// The standard reason phrase of a status code ("Not Found"), or "" when the
// code has none.
std::string_view reason_phrase(int status);
// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const;

  // Sends one request and waits for the whole response. Fails when the
  // request is refused before sending (a URL with a NUL byte, a header name
  // or value with a line break or NUL byte; neither is echoed), when curl
  // cannot be set up ("Failed to create HTTP client"), when the exchange
  // fails before the response head is complete (the error carries curl's
  // explanation), or when the body grows past kMaxResponseBodyBytes as
  // received or decoded ("response body exceeds the limit of 4194304 bytes"),
  // whatever the status.
  Result<Response> send(const Request& request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvantis::http
