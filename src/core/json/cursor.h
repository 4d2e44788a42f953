// Cursor: the stream of JSON values that the record readers consume, over a
// whole text or an already parsed value. Custom field readers use it too.
//
// Each read consumes one whole value or fails; a failure leaves the cursor
// unusable for further reading (callers stop at the first error). Errors of a
// text read end in " at line L column C" (1-based line, column of the last byte
// read, counted in bytes); those of a parsed value carry no position. A cursor
// belongs to one thread; the text or value it reads must outlive it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orvantis::json {

class Cursor {
 public:
  enum class Kind { kNull, kBool, kInteger, kUnsigned, kFloat, kString, kObject, kArray };

  // The text (a whole document) or the parsed value to read from. A text is
  // tokenized at once, holding about one 8-byte word per token (two per number).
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
  // Consumes the next value when it is a number and gives it as read_f64 does;
  // false, consuming nothing, for anything else. For lists of numbers, where a
  // Result per element would cost more than the reading.
  bool take_f64(double& out);
  // An integer within [min, max] ("invalid value" outside; a fraction or
  // exponent is a wrong kind).
  Result<int64_t> read_signed(int64_t min, int64_t max, std::string_view expected);
  Result<uint64_t> read_unsigned(uint64_t max, std::string_view expected);
  // Any value, rebuilt as a parsed JSON value with its keys in written order, in
  // time linear in its size (a key given twice keeps its first place and takes
  // the later value).
  Result<nlohmann::ordered_json> read_json();
  // Consumes a null; true when there was one (nothing consumed otherwise).
  Result<bool> take_null();
  // Consumes and drops one value (it must still be well-formed).
  Status skip();

  // Object stepping: `enter_object` consumes "{" (else invalid type against
  // `expected`); `next_key` gives the next key, or false after consuming "}".
  // The string_view form points into the cursor until its next call.
  Status enter_object(std::string_view expected);
  Result<bool> next_key(std::string& key);
  Result<bool> next_key(std::string_view& key);
  // Array stepping: `enter_array` consumes "["; `array_next` says whether another
  // element follows, or consumes "]" and gives false.
  Status enter_array(std::string_view expected);
  Result<bool> array_next();

  // The element count of the array that comes next, not consumed: 0 when the
  // next value is not an array, or, in a text, when the count passes 2^32 - 1.
  uint64_t array_size() const;
  // How many elements to reserve for the array that comes next: its length when
  // that many elements of `element_size` bytes take at most a few times the
  // bytes it spans in a text, else 0 (as for anything that is not an array).
  size_t reserve_hint(size_t element_size) const;

  // Text reads: succeeds when nothing but blanks follows the value read, else
  // fails with "trailing characters" at the next byte, or with the text's own
  // syntax error when it comes first.
  Status finish_text();

  // Errors positioned after the last value consumed (text reads only).
  Error error(std::string message) const;
  // Consumes the next value and fails with "invalid type: ..., expected {expected}".
  Error invalid_type(std::string_view expected);
  // "invalid type: {what v is}, expected {expected}", for readers that used read_json.
  Error invalid_type(const nlohmann::ordered_json& v, std::string_view expected) const;
  // The error for an array that holds more elements than a fixed form takes, with
  // the cursor on the first element too many: "trailing characters" at it in a
  // text (or the text's syntax error when that is all that follows); for a
  // parsed value "invalid length {length}, expected fewer elements in array".
  Error too_many_elements(uint64_t length) const;

 private:
  struct State;
  explicit Cursor(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// How a value of the given JSON kind reads in error messages: `null`,
// `boolean `true``, `integer `5``, `floating point `1.5``, `string "abc"`, `map`,
// `sequence`. A long string is quoted as an excerpt (debug_string.h).
std::string describe(const nlohmann::ordered_json& v);

}  // namespace orvantis::json
