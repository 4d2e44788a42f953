// The embedding client: turns one text into one vector with a single POST to
// an embedding server that speaks one of two APIs, chosen by the base URL:
//   - OpenAI style when the base URL contains ":1143" anywhere (the default
//     does): POST {base_url}/v1/embeddings {"input":..,"model":..}, the vector
//     in data[0].embedding;
//   - Ollama style otherwise: POST {base_url}/api/embeddings
//     {"model":..,"prompt":..}, the vector in embedding.
// Paths are appended by plain concatenation (a base URL ending in "/" gives
// "//v1/embeddings").
//
// An Embedder is immutable after construction; its HTTP client keeps the
// connection alive between calls, so one Embedder per run makes one
// connection. `embed_with_prefix` may be called from several threads at once.
// Every failure is an Error whose outermost message is one of six texts (see
// `embed_with_prefix`); an error leaves the Embedder usable as before.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/http_client.h"

namespace orvantis::embedding {

inline constexpr const char* kDefaultEmbedUrl = "http://localhost:11436";
// A server that never accepts, or accepts and never answers, fails the call
// with the dialect's send message after these limits instead of stalling the
// command (whose claim lasts an hour).
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kRequestTimeout{120};

enum class EmbedApi { kOpenAi, kOllama };

// OpenAI style when `base_url` contains ":1143" (a plain substring test on
// the whole text, path and query included), else Ollama style.
EmbedApi embed_api_for(std::string_view base_url);

class Embedder {
 public:
  // ORVANTIS_EMBED_URL read now, used verbatim when set (the empty text
  // included), else kDefaultEmbedUrl; the time limits above. Never fails.
  static Embedder from_env(std::string model);

  // A client with an explicit base URL and HTTP client settings.
  Embedder(std::string model, std::string base_url,
           http::ClientOptions options = {.request_timeout = kRequestTimeout,
                                          .connect_timeout = kConnectTimeout});

  const std::string& model() const { return model_; }
  const std::string& base_url() const { return base_url_; }
  EmbedApi api() const { return api_; }
  const http::ClientOptions& client_options() const { return client_.options(); }

  // Embeds `prefix` followed directly by `text` and returns the server's
  // vector as it came (any length; an OpenAI reply with an empty `data` gives
  // an empty vector). Fails with, OpenAI style / Ollama style:
  //   - no response head (refused, unresolvable or malformed URL, broken
  //     connection, a time limit): "Failed to send embedding request" /
  //     "Failed to send embedding request to Ollama", the transport error
  //     beneath;
  //   - a status outside 200..299: "Embedding API error ({status}): {body}" /
  //     "Ollama API error ({status}): {body}", the status as its number and
  //     standard reason phrase ("503 Service Unavailable", "599 <unknown
  //     status code>"), the body text ("" when it cannot be read);
  //   - a body that cannot be read or is not one reply record:
  //     "Failed to parse embedding response" / "Failed to parse Ollama
  //     response", the reader's error beneath.
  Result<std::vector<float>> embed_with_prefix(std::string_view text, std::string_view prefix) const;

 private:
  std::string model_;
  std::string base_url_;
  EmbedApi api_;
  http::Client client_;
};

}  // namespace orvantis::embedding
