/*
 * Reads one enum variant, written either as a bare string or as an object whose single key is the
 * variant and whose value is null, and stores that name's position in `names` into `index`. The
 * `find` lambda scans `names` in order and sets `index` at the first match. The `unknown` lambda
 * words the allowed list by how many names there are.
 */
#include "core/json/enum_reader.h"

#include <fmt/format.h>

#include <string>

#include "core/debug_string.h"

namespace orvantis::json {

Status read_enum_variant(Cursor& c, std::string_view enum_name, const std::vector<std::string_view>& names,
                         size_t& index) {
  auto unknown = [&](std::string_view got) {
    std::string expected;
    if (names.empty()) {
      expected = "there are no variants";
    } else if (names.size() == 1) {
      expected = fmt::format("expected `{}`", names[0]);
    } else if (names.size() == 2) {
      expected = fmt::format("expected `{}` or `{}`", names[0], names[1]);
    } else {
      expected = "expected one of ";
      for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) expected += ", ";
        expected += fmt::format("`{}`", names[i]);
      }
    }
    return c.error(fmt::format("unknown variant `{}`, {}", escaped_excerpt(got), expected));
  };
  auto find = [&](std::string_view got) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == got) {
        index = i;
        return true;
      }
    }
    return false;
  };
  const std::string expected = fmt::format("enum {}", enum_name);
  // Anything but a string, including a failed peek, goes on to enter_object, so its error names
  // `enum {enum_name}`.
  const auto kind = c.peek();
  if (kind.ok() && *kind == Cursor::Kind::kString) {
    const std::string text = ORV_TRY(c.read_string());
    if (!find(text)) return unknown(text);
    return {};
  }
  ORV_TRY(c.enter_object(expected));
  std::string key;
  if (!ORV_TRY(c.next_key(key))) {
    return c.error(fmt::format("invalid length 0, expected {} as a map with a single key", expected));
  }
  if (!find(key)) return unknown(key);
  // A non-null value is consumed by invalid_type, which reports it against "unit".
  if (!ORV_TRY(c.take_null())) return c.invalid_type("unit");
  // Any second key fails with length 2, however many keys follow.
  if (ORV_TRY(c.next_key(key))) {
    return c.error(fmt::format("invalid length 2, expected {} as a map with a single key", expected));
  }
  return {};
}

}  // namespace orvantis::json
