// Enums read from JSON: a variant written as one of its texts, or as an object
// with that text as its only key and null as its value ({"calm": null}).
// Pure functions of the cursor, safe from any thread.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json/cursor.h"

namespace orvantis::json {

// Reads one variant into `index` (its position in `names`). Any other text fails
// with "unknown variant `x`, expected one of `a`, `b`" (or "expected `a` or
// `b`", "expected `a`"); another kind with "invalid type: ..., expected enum
// {enum_name}"; an object without exactly one key with "invalid length {n},
// expected enum {enum_name} as a map with a single key".
Status read_enum_variant(Cursor& c, std::string_view enum_name, const std::vector<std::string_view>& names,
                         size_t& index);

// The same, into the enum value paired with the text read.
template <class E>
Status read_enum(Cursor& c, E& out, std::string_view enum_name,
                 std::initializer_list<std::pair<std::string_view, E>> variants) {
  std::vector<std::string_view> names;
  names.reserve(variants.size());
  for (const auto& v : variants) names.push_back(v.first);
  size_t index = 0;
  Status s = read_enum_variant(c, enum_name, names, index);
  if (!s.ok()) return s;
  out = (variants.begin() + index)->second;
  return {};
}

}  // namespace orvantis::json
