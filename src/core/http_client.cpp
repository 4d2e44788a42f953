/*
 * Sends one HTTP request per call through a libcurl easy handle borrowed from a small
 * mutex-guarded pool in Client::Impl, and hands the handle back, reset, once the transfer ends.
 * send checks the request, builds the header list, sets the options and installs three callbacks
 * that share one Transfer record: on_header notes when a final head is complete and clears the
 * body at each new status line, on_body appends decoded bytes up to the cap, and on_progress
 * checks the bytes received against the same cap. After curl_easy_perform the cap flag outranks
 * every other outcome; a failure before the head is an Error, one after it travels inside the
 * Response.
 */
#include "core/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <new>
#include <utility>

#include "core/debug_string.h"

namespace orvantis::http {
namespace {

// give_back drops a handle returned while this many already wait, and its deleter then cleans it
// up.
constexpr std::size_t kMaxIdleHandles = 4;

// A handle that is never given back, as on send's early returns after take, is still cleaned up
// when it goes out of scope.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Frees every node of the header list when send returns, after curl_easy_perform has finished
// using it.
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_global_init is not thread-safe on every libcurl build: run it once.
CURLcode global_init() {
  static std::once_flag once;
  // The code of the single call is kept: a failed init is never retried, and every later send
  // fails with the same code.
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

// The explicit length 3 puts the NUL into the set; a plain literal would end before it.
bool has_line_break_or_nul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// RFC 9110 token characters.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 maps 'A'..'Z' onto 'a'..'z' and brings no other byte into that range, so
    // one test covers both cases.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Runs before the library is set up or a handle is taken, so a refused request costs neither. A
// NUL in the URL would cut it short at c_str(), and a line break in a value would end the header
// line early; a bad header name is refused without echoing it.
Status check_request(const Request& request) {
  if (request.url.find('\0') != std::string::npos) return Error("URL contains a NUL byte");
  if (!is_token(request.method)) return Error(fmt::format("invalid HTTP method `{}`", request.method));
  for (const auto& h : request.headers) {
    if (!is_token(h.name)) return Error("invalid header name");
    // The value may be a secret: name the header, never show the value.
    if (has_line_break_or_nul(h.value)) return Error(fmt::format("invalid value for header `{}`", h.name));
  }
  return {};
}

// Header names compare without regard to case.
bool same_name(std::string_view a, std::string_view b) {
  // The size test first keeps std::equal within b; the casts to unsigned char keep std::tolower
  // defined for bytes above 0x7F.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// What the callbacks fill in during one transfer.
struct Transfer {
  // Lets on_header ask curl for the status code of the head it has just finished.
  CURL* handle = nullptr;
  std::string body;
  // Tells send whether a final response began: a failed transfer is an Error while this is false,
  // and a Response with body_error once it is true.
  bool head_complete = false;
  bool too_large = false;  // the body passed kMaxResponseBodyBytes, as received or decoded
};

// Receives the body as decoded; returning less than was given makes curl
// abort the transfer with a write error and drop the connection.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Written as a subtraction because body.size() never exceeds the cap, so the difference cannot
  // wrap, while size plus n could. With 10 bytes of room left, a 16-byte chunk sets too_large and
  // aborts.
  if (n > kMaxResponseBodyBytes - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  try {
    t->body.append(data, n);
  } catch (const std::bad_alloc&) {
    // An allocation failure also aborts, but without too_large, so send reports it as curl's write
    // error.
    return 0;
  }
  return n;
}

// Sees how many bytes of the body have been received, before any content
// decoding: a body that decodes to little or nothing (a gzip stream of empty
// blocks) passes the cap here. A non-zero return makes curl abort the transfer.
int on_progress(void* user, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/,
                curl_off_t /*ulnow*/) {
  auto* t = static_cast<Transfer*>(user);
  // dlnow counts bytes as they arrive, before decoding; returning 0 lets the transfer go on.
  if (dlnow <= static_cast<curl_off_t>(kMaxResponseBodyBytes)) return 0;
  t->too_large = true;
  return 1;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after an interim 1xx one).
    t->head_complete = false;
    t->body.clear();
  } else if (line == "\r\n" || line == "\n") {
    // A blank line ends a head; only a final response's (status 200 or more) marks it complete, so
    // a lost connection after an interim 100 head still counts as no response.
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) t->head_complete = true;
  }
  // Returning the full length accepts the header line; anything less would abort the transfer.
  return size * count;
}

// curl's explanation may quote what the peer sent (a certificate's name), so
// its control characters are escaped.
std::string curl_error_text(CURLcode code, const char* buffer) {
  // The buffer stays empty when curl wrote no detail; the generic text for the code is used
  // instead.
  return escape_controls(buffer[0] != '\0' ? buffer : curl_easy_strerror(code));
}

}  // namespace

// The method is kept as given, so a GET built here carries a body and goes through send's
// custom-method branch.
Request Request::json(std::string method, std::string url, std::string json_text) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(json_text);
  return r;
}

// body_error takes precedence: a partial body is never handed out as the text.
Result<std::string> Response::text() const {
  if (body_error) return *body_error;
  return body;
}

// Any code not listed, including whole unused ranges, yields "", which status_text turns into
// "<unknown status code>".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string status_text(int status) {
  std::string_view phrase = reason_phrase(status);
  if (phrase.empty()) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, phrase);
}

// options are copied at construction and only read afterwards; mu guards only idle, so transfers
// run without holding it.
struct Client::Impl {
  ClientOptions options;
  mutable std::mutex mu;
  mutable std::vector<EasyHandle> idle;  // guarded by mu

  // Takes the last handle given back; when none waits, a fresh one is made outside the lock, and
  // send checks it for null.
  EasyHandle take() const {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!idle.empty()) {
        EasyHandle h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  // Keeps the handle (and the connections it caches) for the next request.
  void give_back(EasyHandle h) const {
    // Reset drops the options of the last request (the URL, callbacks into a Transfer about to
    // die, the error buffer on send's stack) but keeps the connection cache; it runs before
    // locking so the lock covers only the push.
    curl_easy_reset(h.get());
    std::lock_guard<std::mutex> lock(mu);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(h));
  }
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
}
Client::~Client() = default;
// Moving leaves the source with a null impl_, which send tests before anything else.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

const ClientOptions& Client::options() const { return impl_->options; }

Result<Response> Client::send(const Request& request) const {
  if (!impl_) return Error("client was moved from").context("Failed to create HTTP client");
  if (Status s = check_request(request); !s.ok()) return std::move(s).error();
  if (CURLcode code = global_init(); code != CURLE_OK) {
    return Error(curl_easy_strerror(code)).context("Failed to create HTTP client");
  }
  EasyHandle handle = impl_->take();
  if (!handle) return Error("curl_easy_init failed").context("Failed to create HTTP client");
  CURL* h = handle.get();

  Slist headers;
  // curl_slist_append returns the list's head, which is the old pointer once the list is not
  // empty; release before reset keeps unique_ptr from freeing that same list. On failure the old
  // list stays owned and intact.
  auto add_header = [&headers](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    headers.release();
    headers.reset(next);
    return true;
  };
  bool headers_ok = add_header("Expect:");  // no 100-continue round trip for large bodies
  // Decoding stays on (CURLOPT_ACCEPT_ENCODING below) for servers that encode
  // unasked, but no encoding is offered: an empty header line removes curl's own.
  const bool caller_sets_encoding = std::any_of(request.headers.begin(), request.headers.end(),
                                                [](const Header& hd) { return same_name(hd.name, "Accept-Encoding"); });
  // The && short-circuits: after the first failed append no further line is added.
  if (!caller_sets_encoding) headers_ok = headers_ok && add_header("Accept-Encoding:");
  for (const auto& hd : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    headers_ok = headers_ok && add_header(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  if (!headers_ok) return Error("out of memory building headers").context("Failed to create HTTP client");

  Transfer transfer;
  transfer.handle = h;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const ClientOptions& opt = impl_->options;

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // A URL of any other scheme fails inside curl_easy_perform before a head arrives, so send
  // returns an Error.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which matters when several threads call
  // send at once.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // decode every encoding this libcurl knows
  if (opt.request_timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.request_timeout->count()));
  if (opt.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout->count()));
  }
  // A GET with a body falls through to CURLOPT_CUSTOMREQUEST, so it is sent with method GET and
  // its body.
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body || request.method == "PUT" || request.method == "POST") {
    // curl reads the body during the transfer: point at storage that outlives it.
    const char* data = request.body ? request.body->data() : "";
    const std::size_t size = request.body ? request.body->size() : 0;
    // The explicit size sends a body with NUL bytes whole and makes an absent PUT or POST body a
    // zero-length one.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // on_progress is called only while NOPROGRESS is 0, and without it the cap on received bytes is
  // never checked.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The error text and status are read out before give_back, whose reset unhooks the error buffer
  // from the handle.
  std::string detail = code == CURLE_OK ? std::string() : curl_error_text(code, error_buffer);
  impl_->give_back(std::move(handle));

  // Checked first, so the cap fails the request even when a status and part of the body arrived.
  if (transfer.too_large) {
    return Error(fmt::format("response body exceeds the limit of {} bytes", kMaxResponseBodyBytes));
  }
  // For example, a refused connection leaves head_complete false, so the result is an Error
  // holding curl's explanation.
  if (code != CURLE_OK && !transfer.head_complete) return Error(std::move(detail));
  Response response;
  response.status = static_cast<int>(status);
  response.body = std::move(transfer.body);
  // A head arrived but the body broke off (a time limit, a lost connection): the status and
  // partial body are returned with the reason.
  if (code != CURLE_OK) response.body_error = Error(std::move(detail)).context("Failed to read response body");
  return response;
}

}  // namespace orvantis::http
