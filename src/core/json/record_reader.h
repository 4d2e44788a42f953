// Reads JSON text, or an already parsed value, into typed records.
//
// A record type lists its keys once, in declaration order, through a function
// `json_record(json::Tag<T>)` that argument-dependent lookup finds beside the type:
//
//   struct BillingContext {
//     std::string request_id;
//     std::optional<std::string> user_id;
//     int64_t quota_limit = 0;
//   };
//   inline const json::Record<BillingContext>& json_record(json::Tag<BillingContext>) {
//     static const json::Record<BillingContext> r =
//         json::Record<BillingContext>("BillingContext")
//             .required("request_id", &BillingContext::request_id)
//             .optional("user_id", &BillingContext::user_id)
//             .required("quota_limit", &BillingContext::quota_limit);
//     return r;
//   }
//
//   Result<BillingContext> b = json::read_value<BillingContext>(parsed_value);
//   Result<AsrxResult> a = json::read_text<AsrxResult>(file_text);
//
// Keys are `required`, `optional` (a std::optional member: absent or null gives
// none, but the array form must still hold an element for it) or `defaulted`
// (absent gives the default; std::optional members also take null as none; in the
// array form it may be left off the end). `alias` adds another key for the field
// declared last. A field may carry its own reader: `json::with_reader(fn)`, where
// fn is `Status(json::Cursor&, M&)` for the member type M (the inner type for
// optional members). A type can be made readable everywhere (in lists, maps,
// optionals) by an ADL function `Status json_read(json::Cursor&, T&)` beside it,
// with `json_expected(json::Tag<T>) -> std::string` giving its expected text.
//
// Readable value types: std::string, bool, the 8/16/32/64-bit integers, double,
// float, records, std::vector<T>, std::map / std::unordered_map from std::string,
// std::optional<T>, nlohmann::ordered_json (any value, kept unchanged).
//
// Errors carry only a message, in the forms "missing field `x`", "duplicate field
// `x`", "invalid type: string \"a\", expected u32", "invalid value: integer `-1`,
// expected u64", "invalid length 2, expected struct X with 9 elements",
// "trailing characters", "recursion limit exceeded"; errors of a text read end in
// " at line L column C" (1-based line, column of the last byte read, counted in
// bytes). Any error discards everything read. Reading keeps no shared state; the
// functions are safe from any thread, and a Record is immutable once built.
// Besides the records, a text read holds about one 8-byte word per JSON token
// (two per number); strings are not copied until they are read.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"

namespace orvantis::json {

template <class T>
struct Tag {};

// ---------------------------------------------------------------------------
// Cursor: the stream of JSON values that readers consume. Custom readers use it.

class Cursor {
 public:
  enum class Kind { kNull, kBool, kInteger, kUnsigned, kFloat, kString, kObject, kArray };

  // The text (a whole document) or the parsed value to read from. The source
  // must outlive the cursor.
  static Cursor for_text(std::string_view text);
  static Cursor for_value(const nlohmann::ordered_json& value);

  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  ~Cursor();

  // The kind of the next value, not consumed. Fails when the text is broken there.
  Result<Kind> peek();

  // Each of these consumes one whole value of the named kind, else fails with
  // "invalid type: {what was there}, expected {expected}".
  Result<std::string> read_string(std::string_view expected = "a string");
  Result<bool> read_bool(std::string_view expected = "a boolean");
  Result<double> read_f64(std::string_view expected = "f64");
  // An integer within [min, max] ("invalid value" outside; a fraction or
  // exponent is a wrong kind).
  Result<int64_t> read_signed(int64_t min, int64_t max, std::string_view expected);
  Result<uint64_t> read_unsigned(uint64_t max, std::string_view expected);
  // Any value, rebuilt as a parsed JSON value.
  Result<nlohmann::ordered_json> read_json();
  // Consumes a null; true when there was one (nothing consumed otherwise).
  Result<bool> take_null();
  // Consumes and drops one value (it must still be well-formed).
  Status skip();

  // Object stepping: `enter_object` consumes "{" (else invalid type against
  // `expected`); `next_key` gives the next key, or false after consuming "}".
  Status enter_object(std::string_view expected);
  Result<bool> next_key(std::string& key);
  // Array stepping: `enter_array` consumes "["; `array_next` says whether another
  // element follows, or consumes "]" and gives false.
  Status enter_array(std::string_view expected);
  Result<bool> array_next();

  // Errors positioned after the last value consumed (text reads only).
  Error error(std::string message) const;
  // Consumes the next value and fails with "invalid type: ..., expected {expected}".
  Error invalid_type(std::string_view expected);
  // "invalid type: {what v is}, expected {expected}", for readers that used read_json.
  Error invalid_type(const nlohmann::ordered_json& v, std::string_view expected) const;

  // Internal to the reader.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit Cursor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// How a value of the given JSON kind reads in error messages: `null`,
// `boolean `true``, `integer `5``, `floating point `1.5``, `string "abc"`, `map`,
// `sequence`.
std::string describe(const nlohmann::ordered_json& v);

// An enum written as one of its texts, or as an object with that text as its only
// key and null as its value. Any other text fails with "unknown variant `x`,
// expected one of `a`, `b`"; another kind with "invalid type: ..., expected enum Name".
template <class E>
Status read_enum(Cursor& c, E& out, std::string_view enum_name,
                 std::initializer_list<std::pair<std::string_view, E>> variants);

// ---------------------------------------------------------------------------
// Declaring records.

template <class F>
struct WithReader {
  F fn;
};
// Marks a field reader: `Status fn(json::Cursor&, M&)`.
template <class F>
WithReader<F> with_reader(F fn) {
  return WithReader<F>{std::move(fn)};
}

namespace detail {

enum class FieldKind { kRequired, kOptional, kDefaulted };

struct FieldDecl {
  std::vector<std::string> keys;  // first is the field's own name
  FieldKind kind = FieldKind::kRequired;
  std::function<Status(Cursor&, void*)> read;
  std::function<void(void*)> settle;  // optional: set none; defaulted: set default
};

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

template <class T>
constexpr bool kDependentFalse = false;

}  // namespace detail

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
  else if constexpr (detail::IsOptional<T>::value) return expected_name<typename T::value_type>();
  else if constexpr (detail::IsVector<T>::value) return "a sequence";
  else if constexpr (detail::IsStringMap<T>::value) return "a map";
  else if constexpr (detail::HasRecord<T>::value) return json_record(Tag<T>{}).expected();
  else return json_expected(Tag<T>{});
}

// Reads one value of type T from the cursor into out.
template <class T>
Status read_into(Cursor& c, T& out);

template <class T>
class Record : public detail::RecordBase {
 public:
  // `name` gives the expected text "struct {name}".
  explicit Record(std::string name) : RecordBase(std::move(name)) {}

  template <class M, class... R>
  Record& required(std::string_view key, M T::*member, R... reader) {
    add(key, detail::FieldKind::kRequired, make_read(member, reader...), nullptr);
    return *this;
  }

  template <class M, class... R>
  Record& optional(std::string_view key, std::optional<M> T::*member, R... reader) {
    add(key, detail::FieldKind::kOptional, make_read(member, reader...),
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
    add(key, detail::FieldKind::kDefaulted, make_read(member, reader...), std::move(settle));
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
  void add(std::string_view key, detail::FieldKind kind, std::function<Status(Cursor&, void*)> read,
           std::function<void(void*)> settle) {
    detail::FieldDecl f;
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
      if constexpr (detail::IsOptional<M>::value) {
        auto null = c.take_null();
        if (!null.ok()) return std::move(null).error();
        if (*null) {
          m.reset();
          return {};
        }
        typename M::value_type v{};
        Status s = fn(c, v);
        if (!s.ok()) return s;
        m = std::move(v);
        return {};
      } else {
        return fn(c, m);
      }
    };
  }
};

// ---------------------------------------------------------------------------
// Reading.

// Reads a whole JSON text (one value, then only blanks) as a T.
template <class T>
Result<T> read_text(std::string_view text);

// Reads an already parsed value as a T (no positions in errors; an array form
// longer than the record fails with "invalid length {n}, expected fewer elements
// in array").
template <class T>
Result<T> read_value(const nlohmann::ordered_json& value);

// ---------------------------------------------------------------------------
// Implementation of the templates above.

namespace detail {
Status finish_text(Cursor& c);
// How many elements to reserve for the array that comes next: its length when
// that many elements take at most a few times the bytes it spans in a text, else
// 0 (as for anything that is not an array).
size_t reserve_hint(Cursor& c, size_t element_size);
}  // namespace detail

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
  } else if constexpr (detail::IsOptional<T>::value) {
    auto null = c.take_null();
    if (!null.ok()) return std::move(null).error();
    if (*null) {
      out.reset();
      return {};
    }
    typename T::value_type v{};
    Status s = read_into(c, v);
    if (!s.ok()) return s;
    out = std::move(v);
    return {};
  } else if constexpr (detail::IsVector<T>::value) {
    const size_t hint = detail::reserve_hint(c, sizeof(typename T::value_type));
    Status s = c.enter_array("a sequence");
    if (!s.ok()) return s;
    out.clear();
    out.reserve(hint);
    for (;;) {
      auto more = c.array_next();
      if (!more.ok()) return std::move(more).error();
      if (!*more) return {};
      typename T::value_type v{};
      s = read_into(c, v);
      if (!s.ok()) return s;
      out.push_back(std::move(v));
    }
  } else if constexpr (detail::IsStringMap<T>::value) {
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
  } else if constexpr (detail::HasRecord<T>::value) {
    return json_record(Tag<T>{}).read(c, &out);
  } else if constexpr (detail::HasCustomRead<T>::value) {
    return json_read(c, out);
  } else {
    static_assert(detail::kDependentFalse<T>, "type is not readable from JSON");
  }
}

template <class T>
Result<T> read_text(std::string_view text) {
  Cursor c = Cursor::for_text(text);
  T out{};
  Status s = read_into(c, out);
  if (!s.ok()) return std::move(s).error();
  s = detail::finish_text(c);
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

namespace detail {
Status read_enum_text(Cursor& c, std::string_view enum_name, const std::vector<std::string_view>& names,
                      size_t& index);
}  // namespace detail

template <class E>
Status read_enum(Cursor& c, E& out, std::string_view enum_name,
                 std::initializer_list<std::pair<std::string_view, E>> variants) {
  std::vector<std::string_view> names;
  names.reserve(variants.size());
  for (const auto& v : variants) names.push_back(v.first);
  size_t index = 0;
  Status s = detail::read_enum_text(c, enum_name, names, index);
  if (!s.ok()) return s;
  out = (variants.begin() + index)->second;
  return {};
}

}  // namespace orvantis::json
