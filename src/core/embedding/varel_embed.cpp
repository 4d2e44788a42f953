/*
 * Implements Embedder. embed_with_prefix joins prefix and text, builds the dialect's JSON body
 * with request_body, and POSTs it through the one HTTP client to the base URL plus the dialect's
 * path. vector_of then turns the reply body into a vector. The dialect is picked once in the
 * constructor from the base URL and chooses both the request layout and the texts that every
 * failure carries as its outer message. Reply bodies are decoded through the json_record
 * overloads, which map JSON members to the reply structs.
 */
#include "core/embedding/varel_embed.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/debug_string.h"
#include "core/env.h"
#include "core/json/record_reader.h"

namespace orvantis::embedding {
namespace {

// The reply records. Members the records do not name are skipped.
struct OpenAIEmbedData {
  std::vector<float> embedding;
};
struct OpenAIEmbedResponse {
  std::vector<OpenAIEmbedData> data;
};
struct EmbedResponse {
  std::vector<float> embedding;
};

// There is one record per reply type, each built once in a function-local static and selected by
// its Tag argument.
const json::Record<OpenAIEmbedData>& json_record(json::Tag<OpenAIEmbedData>) {
  static const json::Record<OpenAIEmbedData> r =
      json::Record<OpenAIEmbedData>("OpenAIEmbedData").required("embedding", &OpenAIEmbedData::embedding);
  return r;
}
const json::Record<OpenAIEmbedResponse>& json_record(json::Tag<OpenAIEmbedResponse>) {
  static const json::Record<OpenAIEmbedResponse> r =
      json::Record<OpenAIEmbedResponse>("OpenAIEmbedResponse").required("data", &OpenAIEmbedResponse::data);
  return r;
}
const json::Record<EmbedResponse>& json_record(json::Tag<EmbedResponse>) {
  static const json::Record<EmbedResponse> r =
      json::Record<EmbedResponse>("EmbedResponse").required("embedding", &EmbedResponse::embedding);
  return r;
}

// The texts of one dialect.
struct Dialect {
  const char* path;
  const char* send_failed;
  const char* status_failed;  // "{status}" and "{body}" placeholders, in that order
  const char* parse_failed;
};
// Every Ollama text differs from its OpenAI counterpart, so the outer message alone tells which
// dialect failed.
constexpr Dialect kOpenAi{"/v1/embeddings", "Failed to send embedding request", "Embedding API error ({}): {}",
                          "Failed to parse embedding response"};
constexpr Dialect kOllama{"/api/embeddings", "Failed to send embedding request to Ollama",
                          "Ollama API error ({}): {}", "Failed to parse Ollama response"};

// The compact request body, members in the order the API documents them.
Result<std::string> request_body(EmbedApi api, const std::string& model, const std::string& input) {
  // ordered_json keeps insertion order, so dump writes members in the order they are assigned
  // below: for OpenAI, {"input":"q","model":"m"}.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (api == EmbedApi::kOpenAi) {
    body["input"] = input;
    body["model"] = model;
  } else {
    body["model"] = model;
    body["prompt"] = input;
  }
  try {
    return body.dump();
  } catch (const nlohmann::ordered_json::exception& e) {
    return Error(e.what());  // text that is not valid UTF-8
  }
}

Result<std::vector<float>> vector_of(EmbedApi api, std::string_view body) {
  if (api == EmbedApi::kOllama) {
    EmbedResponse reply = ORV_TRY(json::read_text<EmbedResponse>(body));
    return std::move(reply.embedding);
  }
  OpenAIEmbedResponse reply = ORV_TRY(json::read_text<OpenAIEmbedResponse>(body));
  // An empty data array is not an error and gives an empty vector. When there are several entries,
  // only the first is used.
  if (reply.data.empty()) return std::vector<float>{};
  return std::move(reply.data.front().embedding);
}

}  // namespace

EmbedApi embed_api_for(std::string_view base_url) {
  return base_url.find(":1143") != std::string_view::npos ? EmbedApi::kOpenAi : EmbedApi::kOllama;
}

Embedder Embedder::from_env(std::string model) {
  return Embedder(std::move(model), env::get("ORVANTIS_EMBED_URL").value_or(kDefaultEmbedUrl));
}

// api_ reads base_url_ rather than the parameter, which has already been moved from. This works
// only because base_url_ is declared, and so initialised, before api_.
Embedder::Embedder(std::string model, std::string base_url, http::ClientOptions options)
    : model_(std::move(model)),
      base_url_(std::move(base_url)),
      api_(embed_api_for(base_url_)),
      client_(options) {}

Result<std::vector<float>> Embedder::embed_with_prefix(std::string_view text, std::string_view prefix) const {
  const Dialect& d = api_ == EmbedApi::kOpenAi ? kOpenAi : kOllama;
  std::string input;
  input.reserve(prefix.size() + text.size());
  input.append(prefix).append(text);

  // A body that cannot be serialised fails under the send message before any request is made.
  Result<std::string> body = request_body(api_, model_, input);
  if (!body.ok()) return std::move(body).error().context(d.send_failed);
  Result<http::Response> response =
      client_.send(http::Request::json("POST", base_url_ + d.path, std::move(body).value()));
  // Transport failures keep the client's error as the root beneath the send message.
  if (!response.ok()) return std::move(response).error().context(d.send_failed);

  // A body that broke off reads as no text for a status error, as a parse
  // failure otherwise. The server's text is quoted as an escaped excerpt.
  const bool body_read = !response->body_error;
  // The status is checked before the body is parsed, so a non-2xx reply never reaches vector_of.
  // For example, a 503 reply with body busy gives "Embedding API error (503 Service Unavailable):
  // busy".
  if (!response->success()) {
    return Error(fmt::format(fmt::runtime(d.status_failed), http::status_text(response->status),
                             body_read ? escaped_excerpt(response->body) : std::string()));
  }
  // A 2xx reply whose body broke off fails with the body error as root, beneath the parse message.
  if (!body_read) return Error(*response->body_error).context(d.parse_failed);
  return vector_of(api_, response->body).context(d.parse_failed);
}

}  // namespace orvantis::embedding
