/*
 * Sends single-point upserts to a Qdrant collection over HTTP PUT. A payload is turned into JSON
 * by payload_json, wrapped with the id and vector by upsert_body, and sent by send_upsert. A
 * status outside success is then turned into a logged Error by upsert_failed. from_env resolves
 * the URL, key and collection from the environment. If QDRANT_API_KEY is absent, the key is read
 * from the file named by QDRANT_API_KEY_FILE. A QdrantDb holds only its settings and an HTTP
 * client, which every call reuses.
 */
#include "core/db/qdrant_db.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include "core/db/point_id.h"
#include "core/debug_string.h"
#include "core/env.h"
#include "core/file_text.h"
#include "core/log.h"
#include "core/number_text.h"

namespace orvantis::db {
namespace {

// Applied to every request of the client built in the constructor.
constexpr std::chrono::seconds kRequestTimeout{30};
constexpr std::chrono::seconds kConnectTimeout{10};

// Keeps a non-finite time out of the payload by writing JSON null in its place.
nlohmann::ordered_json finite_or_null(double v) {
  if (std::isfinite(v)) return v;
  return nullptr;
}

// Sends one upsert; a response of any status is returned, a transport failure
// becomes the client's send error.
Result<http::Response> send_upsert(const http::Client& client, const std::string& url,
                                   const std::optional<std::string>& api_key, std::string body) {
  http::Request request = http::Request::json("PUT", url, std::move(body));
  if (api_key) request.headers.push_back({"api-key", *api_key});
  Result<http::Response> response = client.send(request);
  // Only a transport failure ends up here. A response with an error status is returned as a
  // response, and the caller checks it.
  if (!response.ok()) return std::move(response).error().context("Failed to send upsert request to Qdrant");
  return response;
}

// The server's text is quoted as an escaped excerpt, in the log line and the
// error alike.
Error upsert_failed(int status, std::string_view body) {
  const std::string status_text = http::status_text(status);
  const std::string quoted = escaped_excerpt(body);
  log::error(fmt::format("Qdrant upsert failed: {} - {}", status_text, quoted));
  return Error(fmt::format("Qdrant upsert failed with status {}: {}", status_text, quoted));
}

}  // namespace

nlohmann::ordered_json payload_json(const VectorPayload& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["file_uuid"] = p.file_uuid;
  j["chunk_id"] = p.chunk_id;
  j["chunk_type"] = p.chunk_type;
  j["start_frame"] = p.start_frame;
  j["end_frame"] = p.end_frame;
  j["start_time"] = finite_or_null(p.start_time);
  j["end_time"] = finite_or_null(p.end_time);
  if (p.text) j["text"] = *p.text;
  return j;
}

Result<std::string> upsert_body(std::uint64_t id, std::span<const float> vector,
                                const std::optional<nlohmann::ordered_json>& payload) {
  // Doubled braces are literal in fmt, so id 7 gives `{"points":[{"id":7,"vector":`.
  std::string out = fmt::format("{{\"points\":[{{\"id\":{},\"vector\":", id);
  append_float_array(out, vector, FloatArrayForm::kShortest);
  if (payload) {
    out += ",\"payload\":";
    // dump() throws on a string that is not valid UTF-8. The exception is caught and returned as
    // an Error, so it does not escape.
    try {
      out += payload->dump();
    } catch (const nlohmann::ordered_json::exception& e) {
      return Error(e.what()).context("Failed to serialize the point payload");
    }
  }
  // Closes the point object and then the points array.
  out += "}]}";
  return out;
}

std::optional<std::string> default_api_key() {
  std::optional<std::string> path = env::get("QDRANT_API_KEY_FILE");
  // An empty path counts as unset.
  if (!path || path->empty()) return std::nullopt;
  Result<std::string> contents = read_file(*path);
  if (!contents.ok()) {
    log::warn(fmt::format("Cannot read the Qdrant API key file {}: {}", *path, contents.error().message()));
    return std::nullopt;
  }
  std::string key = std::move(contents).value();
  // Strips one trailing "\n" and, only then, a "\r" before it. So "key\r\n" becomes "key", while
  // "key\n\n" becomes "key\n".
  if (key.ends_with('\n')) {
    key.pop_back();
    if (key.ends_with('\r')) key.pop_back();
  }
  return key;
}

QdrantDb QdrantDb::from_env() {
  std::string base_url = env::get("QDRANT_URL").value_or(kDefaultQdrantUrl);
  std::optional<std::string> api_key = env::get("QDRANT_API_KEY");
  if (!api_key) api_key = default_api_key();
  std::string collection = env::get("QDRANT_COLLECTION").value_or(kDefaultQdrantCollection);
  return QdrantDb(std::move(base_url), std::move(api_key), std::move(collection));
}

QdrantDb::QdrantDb(std::string base_url, std::optional<std::string> api_key, std::string collection_name)
    : base_url_(std::move(base_url)),
      api_key_(std::move(api_key)),
      collection_name_(std::move(collection_name)),
      http_client_(http::ClientOptions{.request_timeout = kRequestTimeout, .connect_timeout = kConnectTimeout}) {
  // Only the URL and collection are logged, never the key.
  log::debug(fmt::format("QdrantDb::new() - base_url: {}, collection_name: {}", base_url_, collection_name_));
}

Status QdrantDb::upsert_vector(const std::string& chunk_id, std::span<const float> vector,
                               VectorPayload payload) const {
  // With wait=true the server replies after the write is applied, so success means the point is
  // stored.
  const std::string url = fmt::format("{}/collections/{}/points?wait=true", base_url_, collection_name_);
  log::debug(fmt::format("Qdrant upsert URL: {}, collection_name: {}", url, collection_name_));
  // The id depends on both file_uuid and chunk_id, so a second upsert of the same chunk replaces
  // its point.
  const std::uint64_t id = point_id(payload.file_uuid, chunk_id);
  std::string body = ORV_TRY(upsert_body(id, vector, payload_json(payload)));
  log::debug(fmt::format("Upserting vector to Qdrant: chunk_id={}, file_uuid={}, vector_len={}", chunk_id,
                         payload.file_uuid, vector.size()));

  http::Response response = ORV_TRY(send_upsert(http_client_, url, api_key_, std::move(body)));
  Result<std::string> text = response.text();
  // The body is read before the status is checked. If it cannot be read, a fixed placeholder text
  // is used in its place.
  const std::string body_text = text.ok() ? std::move(text).value() : std::string("Failed to read response");
  if (!response.success()) return upsert_failed(response.status, body_text);
  log::debug(fmt::format("Qdrant upsert response status: {}", http::status_text(response.status)));
  log::info(fmt::format("Successfully upserted vector for chunk: {}", chunk_id));
  return {};
}

Status QdrantDb::upsert_vector_to_collection(const std::string& collection, std::uint64_t id,
                                             std::span<const float> vector,
                                             const std::optional<nlohmann::ordered_json>& payload) const {
  const std::string url = fmt::format("{}/collections/{}/points?wait=true", base_url_, collection);
  log::debug(fmt::format("Qdrant upsert URL: {}, collection: {}", url, collection));
  std::string body = ORV_TRY(upsert_body(id, vector, payload));

  http::Response response = ORV_TRY(send_upsert(http_client_, url, api_key_, std::move(body)));
  if (!response.success()) {
    Result<std::string> text = response.text();
    // Here the body is read only on failure, and an unreadable body gives an empty excerpt.
    return upsert_failed(response.status, text.ok() ? std::move(text).value() : std::string());
  }
  log::debug(fmt::format("Successfully upserted vector for point: {}", id));
  return {};
}

}  // namespace orvantis::db
