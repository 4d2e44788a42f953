// Reading settings from the process environment.
//
// A variable that is set and valid UTF-8 is used exactly as set (no trimming; the
// empty text counts as set); unset, not valid UTF-8, or a name holding a NUL byte
// counts as unset. Nothing here fails: malformed values give the caller's default.
// Safe from any thread as long as nobody changes the environment meanwhile (it
// changes only while the `.env` file is loaded at start-up).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvantis::env {

// The variable's text, or nullopt when unset or not valid UTF-8.
std::optional<std::string> get(std::string_view name);

// True when the variable is set to a non-empty valid UTF-8 text (NO_COLOR).
bool is_set_non_empty(std::string_view name);

// An unsigned number: decimal digits with one optional leading "+" (not the whole
// text), at least one digit, no other character, and a value within `max`.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max);

// A floating-point number in the usual decimal notation (optional sign, fraction,
// exponent; "inf" and "nan" too) with nothing around it.
std::optional<double> parse_f64(std::string_view text);

// The variable as an unsigned number of type T, else `fallback`.
template <class T>
T get_unsigned(std::string_view name, T fallback) {
  static_assert(std::is_unsigned_v<T>);
  auto text = get(name);
  if (!text) return fallback;
  auto v = parse_unsigned(*text, std::numeric_limits<T>::max());
  return v ? static_cast<T>(*v) : fallback;
}

// The variable as a floating-point number, else `fallback`.
double get_f64(std::string_view name, double fallback);


}  // namespace orvantis::env
