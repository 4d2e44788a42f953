// Builds one nlohmann::ordered_json value from its parts in document order, in
// time that grows linearly with its size.
//
// The order-keeping object looks keys up one by one, so filling it key by key
// costs O(k^2) for k keys; the builder keeps a hash index from key to position
// for each object while it is open instead. Keys keep their written order; a key
// given twice keeps its first position and takes the later value, as
// ordered_json's own parser does. A builder belongs to one thread.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orvantis::json {

class ValueBuilder {
 public:
  ValueBuilder();
  ~ValueBuilder();
  ValueBuilder(const ValueBuilder&) = delete;
  ValueBuilder& operator=(const ValueBuilder&) = delete;

  // Each value goes where the document stands: as the whole value, as the next
  // element of the open array, or under the key last given to the open object.
  // The calls must describe well-formed JSON (a key before each object member,
  // every container closed); the builder does not check.
  void value(nlohmann::ordered_json v);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  // The value built, once its last part was given; the builder is empty after.
  nlohmann::ordered_json take();

 private:
  class KeyIndex;
  struct Open {
    nlohmann::ordered_json* container;
    nlohmann::ordered_json* slot = nullptr;  // in an object: where the next value goes
    std::unique_ptr<KeyIndex> index;         // in an object, once it holds a few keys
  };
  nlohmann::ordered_json* place(nlohmann::ordered_json v);

  nlohmann::ordered_json root_;
  std::vector<Open> open_;
};

// Parses one JSON text as nlohmann::ordered_json::parse does (standard JSON,
// nothing but blanks after the value), with objects built in linear time. A
// text that does not parse fails with nlohmann's own message ("[json.exception
// .parse_error.101] parse error at line 1, column 2: ..."), a long token
// quoted in it cut to an excerpt (parse_message.h).
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text);

}  // namespace orvantis::json
