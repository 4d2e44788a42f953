// Typed records read from JSON: how a record type declares its keys, and the
// reading of any readable value (records, lists, maps, optionals, texts,
// numbers, booleans, free JSON values) from a Cursor. The reading rules and an
// example are in record_reader.h, the header callers include.
//
// A Record is immutable once built and may be shared between threads; reading
// keeps no shared state.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json/cursor.h"

namespace orvantis::json {

template <class T>
struct Tag {};

template <class F>
struct WithReader {
  F fn;
};
// Marks a field reader: `Status fn(json::Cursor&, M&)`.
template <class F>
WithReader<F> with_reader(F fn) {
  return WithReader<F>{std::move(fn)};
}

// What a Record<T> holds of each field, without its type: the keys that name
// it, how it may be left out, how to read it into the object at `void*` (a T),
// and how to settle it when absent (optional: none; defaulted: the default).
enum class FieldKind { kRequired, kOptional, kDefaulted };

struct FieldDecl {
  std::vector<std::string> keys;  // first is the field's own name
  FieldKind kind = FieldKind::kRequired;
  std::function<Status(Cursor&, void*)> read;
  std::function<void(void*)> settle;  // optional: set none; defaulted: set default
};

// The part of a Record<T> that does not depend on T; it reads the object and
// array forms by the rules in record_reader.h.
class RecordBase {
 public:
  explicit RecordBase(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  std::string expected() const { return "struct " + name_; }
  // "struct Name with N elements" unless set otherwise.
  std::string array_description() const;
  const std::vector<FieldDecl>& fields() const { return fields_; }
  // Reads one object or array form into obj.
  Status read(Cursor& c, void* obj) const;

 protected:
  std::string name_;
  std::string array_description_;
  std::vector<FieldDecl> fields_;
};

// What a C++ type reads as: a record (it has `json_record`), a type with its own
// `json_read`, an optional, a list, or a map keyed by text.
template <class T, class = void>
struct HasRecord : std::false_type {};
template <class T>
struct HasRecord<T, std::void_t<decltype(json_record(Tag<T>{}))>> : std::true_type {};

template <class T, class = void>
struct HasCustomRead : std::false_type {};
template <class T>
struct HasCustomRead<T, std::void_t<decltype(json_read(std::declval<Cursor&>(), std::declval<T&>()))>>
    : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct IsStringMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

// The "expected" text of a type in error messages.
template <class T>
std::string expected_name() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (std::is_same_v<T, float>) return "f32";
  else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) return "any valid JSON value";
  else if constexpr (IsOptional<T>::value) return expected_name<typename T::value_type>();
  else if constexpr (IsVector<T>::value) return "a sequence";
  else if constexpr (IsStringMap<T>::value) return "a map";
  else if constexpr (HasRecord<T>::value) return json_record(Tag<T>{}).expected();
  else return json_expected(Tag<T>{});
}

// Reads one value of type T from the cursor into out.
template <class T>
Status read_into(Cursor& c, T& out);

// Reads an optional: null gives none, anything else a value read by
// `read(Cursor&, value_type&)`.
template <class O, class F>
Status read_optional(Cursor& c, O& out, const F& read) {
  if (ORV_TRY(c.take_null())) {
    out.reset();
    return {};
  }
  typename O::value_type v{};
  ORV_TRY(read(c, v));
  out = std::move(v);
  return {};
}

template <class T>
class Record : public RecordBase {
 public:
  // `name` gives the expected text "struct {name}".
  explicit Record(std::string name) : RecordBase(std::move(name)) {}

  template <class M, class... R>
  Record& required(std::string_view key, M T::*member, R... reader) {
    add(key, FieldKind::kRequired, make_read(member, reader...), nullptr);
    return *this;
  }

  template <class M, class... R>
  Record& optional(std::string_view key, std::optional<M> T::*member, R... reader) {
    add(key, FieldKind::kOptional, make_read(member, reader...),
        [member](void* obj) { (static_cast<T*>(obj)->*member).reset(); });
    return *this;
  }

  // Absent gives M{} (none for std::optional members).
  template <class M>
  Record& defaulted(std::string_view key, M T::*member) {
    return defaulted(key, member, [] { return M{}; });
  }
  // Absent gives `def`: a value, or a function returning one (called at each use).
  template <class M, class D, class... R>
  Record& defaulted(std::string_view key, M T::*member, D def, R... reader) {
    std::function<void(void*)> settle;
    if constexpr (std::is_invocable_v<const D&>) {
      settle = [member, def](void* obj) { static_cast<T*>(obj)->*member = def(); };
    } else {
      settle = [member, def](void* obj) { static_cast<T*>(obj)->*member = def; };
    }
    add(key, FieldKind::kDefaulted, make_read(member, reader...), std::move(settle));
    return *this;
  }

  // Another key naming the field declared last ("start" for "start_time").
  Record& alias(std::string_view key) {
    fields_.back().keys.emplace_back(key);
    return *this;
  }

  // Replaces "struct Name with N elements" in array-length errors.
  using RecordBase::array_description;
  Record& array_description(std::string text) {
    array_description_ = std::move(text);
    return *this;
  }

 private:
  void add(std::string_view key, FieldKind kind, std::function<Status(Cursor&, void*)> read,
           std::function<void(void*)> settle) {
    FieldDecl f;
    f.keys.emplace_back(key);
    f.kind = kind;
    f.read = std::move(read);
    f.settle = std::move(settle);
    fields_.push_back(std::move(f));
  }

  template <class M>
  static std::function<Status(Cursor&, void*)> make_read(M T::*member) {
    return [member](Cursor& c, void* obj) { return read_into(c, static_cast<T*>(obj)->*member); };
  }
  template <class M, class F>
  static std::function<Status(Cursor&, void*)> make_read(M T::*member, WithReader<F> r) {
    return [member, fn = std::move(r.fn)](Cursor& c, void* obj) -> Status {
      M& m = static_cast<T*>(obj)->*member;
      if constexpr (IsOptional<M>::value) {
        return read_optional(c, m, fn);
      } else {
        return fn(c, m);
      }
    };
  }
};

// Reads a whole JSON text (one value, then only blanks) as a T.
template <class T>
Result<T> read_text(std::string_view text);

// Reads an already parsed value as a T (no positions in errors; an array form
// longer than the record fails with "invalid length {n}, expected fewer elements
// in array").
template <class T>
Result<T> read_value(const nlohmann::ordered_json& value);

template <class T>
Status read_into(Cursor& c, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    auto r = c.read_string();
    if (!r.ok()) return std::move(r).error();
    out = std::move(*r);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    auto r = c.read_bool();
    if (!r.ok()) return std::move(r).error();
    out = *r;
    return {};
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    auto r = c.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), expected_name<T>());
    if (!r.ok()) return std::move(r).error();
    out = static_cast<T>(*r);
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    auto r = c.read_unsigned(std::numeric_limits<T>::max(), expected_name<T>());
    if (!r.ok()) return std::move(r).error();
    out = static_cast<T>(*r);
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    auto r = c.read_f64(expected_name<T>());
    if (!r.ok()) return std::move(r).error();
    out = static_cast<T>(*r);
    return {};
  } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    auto r = c.read_json();
    if (!r.ok()) return std::move(r).error();
    out = std::move(*r);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    return read_optional(c, out, [](Cursor& in, auto& v) { return read_into(in, v); });
  } else if constexpr (IsVector<T>::value) {
    const size_t hint = c.reserve_hint(sizeof(typename T::value_type));
    Status s = c.enter_array("a sequence");
    if (!s.ok()) return s;
    out.clear();
    out.reserve(hint);
    for (;;) {
      auto more = c.array_next();
      if (!more.ok()) return std::move(more).error();
      if (!*more) return {};
      typename T::value_type v{};
      if constexpr (std::is_floating_point_v<typename T::value_type>) {
        // A number is read as read_into reads it; anything else fails there.
        if (double d = 0; c.take_f64(d)) {
          out.push_back(static_cast<typename T::value_type>(d));
          continue;
        }
      }
      s = read_into(c, v);
      if (!s.ok()) return s;
      out.push_back(std::move(v));
    }
  } else if constexpr (IsStringMap<T>::value) {
    Status s = c.enter_object("a map");
    if (!s.ok()) return s;
    out.clear();
    std::string key;
    for (;;) {
      auto more = c.next_key(key);
      if (!more.ok()) return std::move(more).error();
      if (!*more) return {};
      typename T::mapped_type v{};
      s = read_into(c, v);
      if (!s.ok()) return s;
      out.insert_or_assign(std::move(key), std::move(v));
    }
  } else if constexpr (HasRecord<T>::value) {
    return json_record(Tag<T>{}).read(c, &out);
  } else if constexpr (HasCustomRead<T>::value) {
    return json_read(c, out);
  } else {
    static_assert(sizeof(T) == 0, "type is not readable from JSON");
  }
}

template <class T>
Result<T> read_text(std::string_view text) {
  Cursor c = Cursor::for_text(text);
  T out{};
  Status s = read_into(c, out);
  if (!s.ok()) return std::move(s).error();
  s = c.finish_text();
  if (!s.ok()) return std::move(s).error();
  return out;
}

template <class T>
Result<T> read_value(const nlohmann::ordered_json& value) {
  Cursor c = Cursor::for_value(value);
  T out{};
  Status s = read_into(c, out);
  if (!s.ok()) return std::move(s).error();
  return out;
}

}  // namespace orvantis::json
