/*
 * Implements FakeEmbedServer on top of FakeHttpServer. The constructor installs answer as the
 * server's handler. Answer turns away other methods and paths, then asks the rule, read from a
 * copy taken under the mutex, and otherwise replies with vector_for(input) in the format the path
 * names.
 */
#include "support/fake_embed_server.h"

#include <nlohmann/json.hpp>

#include <thread>
#include <utility>

namespace orvantis::testing {
namespace {

// The request's text: "input" (OpenAI style) or "prompt" (Ollama style).
std::string input_of(const std::string& body) {
  // Parsing without exceptions, so a body that is not JSON, or not an object, yields an empty
  // input.
  const auto request = nlohmann::json::parse(body, nullptr, false);
  if (!request.is_object()) return {};
  // "input" is looked up before "prompt".
  for (const char* key : {"input", "prompt"}) {
    auto it = request.find(key);
    if (it != request.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

}  // namespace

FakeEmbedServer::FakeEmbedServer(std::size_t dims) : dims_(dims) {
  // Runs on the server's threads, which is why rule_ is guarded by mu_.
  http_.set_handler([this](const RecordedRequest& request) { return answer(request); });
}

void FakeEmbedServer::set_rule(Rule rule) {
  std::lock_guard<std::mutex> lock(mu_);
  rule_ = std::move(rule);
}

std::vector<float> FakeEmbedServer::vector_for(std::string_view input) const {
  const std::size_t h = std::hash<std::string_view>{}(input);
  std::vector<float> v(dims_);
  // Each element takes 6 bits of the hash shifted by i % 48, giving 0..63, then maps to -8..7.75
  // in steps of 0.25. For example, 37 gives 37 / 4 - 8 = 1.25, which is exact in float and short
  // in decimal.
  for (std::size_t i = 0; i < dims_; ++i) v[i] = static_cast<float>((h >> (i % 48)) % 64) / 4.0f - 8.0f;
  return v;
}

std::vector<std::string> FakeEmbedServer::inputs() const {
  std::vector<std::string> out;
  // Bodies with neither key give "" in their slot.
  for (const auto& r : http_.requests()) out.push_back(input_of(r.body));
  return out;
}

FakeResponse FakeEmbedServer::answer(const RecordedRequest& request) {
  // The query string is dropped before matching the path.
  const std::string path = request.target.substr(0, request.target.find('?'));
  const bool openai = path.ends_with("/v1/embeddings");
  if (request.method != "POST" || (!openai && !path.ends_with("/api/embeddings"))) {
    return FakeResponse{404, "not found", "text/plain", {}};
  }
  const std::string input = input_of(request.body);
  Rule rule;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The rule is copied, then called without the lock, so a slow rule or its delay does not block
    // set_rule.
    rule = rule_;
  }
  if (std::optional<Answer> chosen = rule ? rule(input) : std::nullopt) {
    std::this_thread::sleep_for(chosen->delay);
    return chosen->response;
  }
  nlohmann::ordered_json vector = vector_for(input);
  nlohmann::ordered_json reply;
  if (openai) {
    reply["object"] = "list";
    // One data entry, at index 0, holds the vector.
    reply["data"] = nlohmann::ordered_json::array({{{"object", "embedding"}, {"index", 0}, {"embedding", vector}}});
    reply["model"] = "fake";
  } else {
    reply["embedding"] = vector;
  }
  return FakeResponse{200, reply.dump(), "application/json", {}};
}

}  // namespace orvantis::testing
