// Free values: any JSON value read as it was written (`config`, `custom`, raw
// fields), rebuilt from the cursor's stream of values.
#include <limits>
#include <vector>

#include "core/json/cursor.h"

namespace orvantis::json {

Result<nlohmann::ordered_json> Cursor::read_json() {
  using json_t = nlohmann::ordered_json;
  json_t root;
  std::vector<json_t*> stack;
  std::string key;
  // Places a finished value into its parent (or as the root); gives where it went.
  auto place = [&](json_t v) -> json_t* {
    if (stack.empty()) {
      root = std::move(v);
      return &root;
    }
    json_t* parent = stack.back();
    if (parent->is_object()) {
      json_t& slot = (*parent)[key];
      slot = std::move(v);
      return &slot;
    }
    parent->push_back(std::move(v));
    return &parent->back();
  };
  do {
    // Inside a container, first its next key, or its end.
    if (!stack.empty()) {
      const bool more = ORV_TRY(stack.back()->is_object() ? next_key(key) : array_next());
      if (!more) {
        stack.pop_back();
        continue;
      }
    }
    switch (ORV_TRY(peek())) {
      case Kind::kNull:
        ORV_TRY(take_null());
        place(nullptr);
        break;
      case Kind::kBool: place(ORV_TRY(read_bool())); break;
      case Kind::kInteger:
        place(ORV_TRY(read_signed(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "i64")));
        break;
      case Kind::kUnsigned: place(ORV_TRY(read_unsigned(std::numeric_limits<uint64_t>::max(), "u64"))); break;
      case Kind::kFloat: place(ORV_TRY(read_f64())); break;
      case Kind::kString: place(ORV_TRY(read_string())); break;
      case Kind::kObject:
        ORV_TRY(enter_object("a map"));
        stack.push_back(place(json_t::object()));
        break;
      case Kind::kArray:
        ORV_TRY(enter_array("a sequence"));
        stack.push_back(place(json_t::array()));
        break;
    }
  } while (!stack.empty());
  return root;
}

}  // namespace orvantis::json
