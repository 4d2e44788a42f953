/*
 * Reads a record in either of two forms. In object form, keys are matched to fields, unknown keys
 * are skipped, each field may be given once, and absent fields that are not required are settled.
 * In array form, fields are read in declared order. A short array is accepted only when every
 * missing field is defaulted.
 */
#include "core/json/record.h"

#include <fmt/format.h>

namespace orvantis::json {

std::string RecordBase::array_description() const {
  if (!array_description_.empty()) return array_description_;
  return fmt::format("struct {} with {} element{}", name_, fields_.size(), fields_.size() == 1 ? "" : "s");
}

Status RecordBase::read(Cursor& c, void* obj) const {
  const Cursor::Kind kind = ORV_TRY(c.peek());
  if (kind == Cursor::Kind::kObject) {
    ORV_TRY(c.enter_object({}));  // the kind is known: it cannot fail
    std::vector<bool> seen(fields_.size(), false);
    std::string_view key;  // points into the cursor: not used once the value is read
    while (ORV_TRY(c.next_key(key))) {
      size_t index = fields_.size();
      // The outer loop stops at the first field with a matching key, alias or own name.
      for (size_t i = 0; i < fields_.size() && index == fields_.size(); ++i) {
        for (const std::string& k : fields_[i].keys) {
          if (k == key) {
            index = i;
            break;
          }
        }
      }
      if (index == fields_.size()) {
        ORV_TRY(c.skip());
        continue;
      }
      // This also fires when one field is given under two of its keys; the message names its first
      // key.
      if (seen[index]) return c.error(fmt::format("duplicate field `{}`", fields_[index].keys.front()));
      seen[index] = true;
      ORV_TRY(fields_[index].read(c, obj));
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (seen[i]) continue;
      if (fields_[i].kind == FieldKind::kRequired) {
        return c.error(fmt::format("missing field `{}`", fields_[i].keys.front()));
      }
      // Sets none for optional fields, or the default for defaulted ones.
      fields_[i].settle(obj);
    }
    return {};
  }
  if (kind == Cursor::Kind::kArray) {
    const uint64_t length = c.array_size();
    ORV_TRY(c.enter_array({}));
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (!ORV_TRY(c.array_next())) {
        for (size_t j = i; j < fields_.size(); ++j) {
          // Optional fields count as missing here. For example, with a required `a` and a
          // defaulted `b`, [1] settles `b`, while [] fails with "invalid length 0, expected struct
          // X with 2 elements".
          if (fields_[j].kind != FieldKind::kDefaulted) {
            return c.error(fmt::format("invalid length {}, expected {}", j, array_description()));
          }
          fields_[j].settle(obj);
        }
        return {};
      }
      ORV_TRY(fields_[i].read(c, obj));
    }
    // `length` was taken before enter_array. A failed array_next also ends in too_many_elements,
    // which then carries the text's syntax error.
    auto more = c.array_next();
    if (more.ok() && !*more) return {};
    return c.too_many_elements(length);
  }
  return c.invalid_type(expected());
}

}  // namespace orvantis::json
