// A loopback embedding server for tests, speaking both APIs: POST to a path
// ending in "/v1/embeddings" (OpenAI style: {"input", "model"} in, the vector
// in data[0].embedding out) or "/api/embeddings" (Ollama style: {"model",
// "prompt"} in, {"embedding"} out). By default every input gets
// `vector_for(input)`; a rule can answer chosen inputs with another status,
// body or delay. Other paths get 404.
//
// Thread-safe like FakeHttpServer, whose recording it shares.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http_server.h"

namespace orvantis::testing {

class FakeEmbedServer {
 public:
  struct Answer {
    FakeResponse response;
    // Waited before answering (a server that is slow or never answers).
    std::chrono::milliseconds delay{0};
  };
  // Gives the answer for an input text, or nullopt for the normal vector.
  using Rule = std::function<std::optional<Answer>(const std::string& input)>;

  // Vectors of `dims` elements.
  explicit FakeEmbedServer(std::size_t dims = 4);

  // "http://127.0.0.1:<port>": neither API is chosen by the URL itself.
  std::string url() const { return http_.url(); }
  void set_rule(Rule rule);

  // The vector given for `input`: exact in 32-bit floats and in short decimal
  // text, different for different inputs in practice.
  std::vector<float> vector_for(std::string_view input) const;

  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  // The text of each request ("input" or "prompt"), in the order received.
  std::vector<std::string> inputs() const;

 private:
  FakeResponse answer(const RecordedRequest& request);

  std::size_t dims_;
  mutable std::mutex mu_;
  Rule rule_;
  FakeHttpServer http_;  // last: stops serving before the members above go
};

}  // namespace orvantis::testing
