// Free values: any JSON value read as it was written (`config`, `custom`, raw
// fields), rebuilt from the cursor's stream of values in linear time.
#include <limits>
#include <vector>

#include "core/json/cursor.h"
#include "core/json/value_builder.h"

namespace orvantis::json {

Result<nlohmann::ordered_json> Cursor::read_json() {
  ValueBuilder builder;
  std::vector<bool> in_object;  // the containers open, innermost last
  std::string_view key;
  do {
    // Inside a container, first its next key, or its end.
    if (!in_object.empty()) {
      if (in_object.back()) {
        if (!ORV_TRY(next_key(key))) {
          builder.end_object();
          in_object.pop_back();
          continue;
        }
        builder.key(key);
      } else if (!ORV_TRY(array_next())) {
        builder.end_array();
        in_object.pop_back();
        continue;
      }
    }
    switch (ORV_TRY(peek())) {
      case Kind::kNull:
        ORV_TRY(take_null());
        builder.value(nullptr);
        break;
      case Kind::kBool: builder.value(ORV_TRY(read_bool())); break;
      case Kind::kInteger:
        builder.value(
            ORV_TRY(read_signed(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "i64")));
        break;
      case Kind::kUnsigned: builder.value(ORV_TRY(read_unsigned(std::numeric_limits<uint64_t>::max(), "u64"))); break;
      case Kind::kFloat: builder.value(ORV_TRY(read_f64())); break;
      case Kind::kString: builder.value(ORV_TRY(read_string())); break;
      case Kind::kObject:
        ORV_TRY(enter_object("a map"));
        builder.begin_object();
        in_object.push_back(true);
        break;
      case Kind::kArray:
        ORV_TRY(enter_array("a sequence"));
        builder.begin_array();
        in_object.push_back(false);
        break;
    }
  } while (!in_object.empty());
  return builder.take();
}

}  // namespace orvantis::json
