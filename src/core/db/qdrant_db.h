// The vector-store client: writes chunk vectors into Qdrant over its REST API
// (PUT {base_url}/collections/{collection}/points?wait=true, one point per
// request). It holds only its settings and an HTTP client, keeps no state
// between calls, and may be used from several threads at once.
//
// Every failure comes back as an Error: "Failed to send upsert request to
// Qdrant" above the transport error when no response arrived, "Qdrant upsert
// failed with status {status}: {body}" for a status outside 200..299 (logged
// at ERROR first). The API key is never logged.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"
#include "core/http_client.h"

namespace orvantis::db {

inline constexpr const char* kDefaultQdrantUrl = "http://localhost:6333";
inline constexpr const char* kDefaultQdrantCollection = "orvantis_rule1";

// What a chunk's point carries as its payload.
struct VectorPayload {
  std::string file_uuid;
  std::string chunk_id;
  std::string chunk_type;  // a ChunkType text, e.g. "sentence"
  std::int64_t start_frame = 0;
  std::int64_t end_frame = 0;
  double start_time = 0.0;  // seconds; sent as null when not finite
  double end_time = 0.0;
  std::optional<std::string> text;  // the key is left out when absent
};

// The payload object of a point: the members above under their own names,
// `text` only when present.
nlohmann::ordered_json payload_json(const VectorPayload& payload);

// The API key when QDRANT_API_KEY is unset: the contents of the file named by
// QDRANT_API_KEY_FILE (relative to the working directory), with one final line
// feed ("\n" or "\r\n") removed and nothing else trimmed. No key (nullopt)
// when QDRANT_API_KEY_FILE is unset or empty; also when the file cannot be
// read, which is logged at WARN with the path and the reason.
std::optional<std::string> default_api_key();

class QdrantDb {
 public:
  // Reads QDRANT_URL (default kDefaultQdrantUrl), QDRANT_API_KEY (default
  // `default_api_key()`) and QDRANT_COLLECTION (default
  // kDefaultQdrantCollection) from the environment now.
  static QdrantDb from_env();

  // A client with explicit settings. Without a key no `api-key` header is sent.
  QdrantDb(std::string base_url, std::optional<std::string> api_key, std::string collection_name);

  const std::string& base_url() const { return base_url_; }
  const std::string& collection_name() const { return collection_name_; }
  bool has_api_key() const { return api_key_.has_value(); }

  // Stores `vector` in the default collection under the point id of
  // (payload.file_uuid, chunk_id), replacing an earlier point of that chunk.
  Status upsert_vector(const std::string& chunk_id, std::span<const float> vector,
                       VectorPayload payload) const;

  // Stores `vector` under `id` in `collection`, with `payload` as the point's
  // payload when given (left out otherwise).
  Status upsert_vector_to_collection(const std::string& collection, std::uint64_t id,
                                     std::span<const float> vector,
                                     const std::optional<nlohmann::ordered_json>& payload) const;

 private:
  std::string base_url_;
  std::optional<std::string> api_key_;
  std::string collection_name_;
  http::Client http_client_;
};

// The request body of one point: {"points":[{"id":..,"vector":[..],"payload":..}]}
// in that key order, compact; vector elements as shortest round-trip 32-bit
// floats, non-finite ones as null; no "payload" key when `payload` is empty.
// Fails when the payload holds text that is not valid UTF-8.
Result<std::string> upsert_body(std::uint64_t id, std::span<const float> vector,
                                const std::optional<nlohmann::ordered_json>& payload);

}  // namespace orvantis::db
