/*
 * Reads variables with getenv and converts their texts to numbers by hand. Every malformed case
 * collapses to nullopt or to the caller's fallback.
 */
#include "core/env.h"

#include "core/utf8.h"

#include <charconv>
#include <cstdlib>

namespace orvantis::env {


std::optional<std::string> get(std::string_view name) {
  // Names that are empty or hold a NUL or "=" are refused before getenv is called.
  if (name.empty() || name.find('\0') != std::string_view::npos || name.find('=') != std::string_view::npos) {
    return std::nullopt;
  }
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  std::string_view text(v);
  if (!is_utf8(text)) return std::nullopt;
  return std::string(text);
}

bool is_set_non_empty(std::string_view name) {
  auto v = get(name);
  return v && !v->empty();
}

std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
  // A lone "+" is left in place, so the digit loop rejects it.
  if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(ch - '0');
    // The bound is checked before multiplying, so it cannot overflow. With max 255, value 25 and
    // digit 6: (255-6)/10 = 24 < 25, so "256" is refused, while "255" passes.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<double> parse_f64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Once one sign is taken, a second is refused: "--1" and "+-1" give nullopt.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  // from_chars also takes "nan(...)"; plain decimal, inf and nan only.
  if (text.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range: rounds to infinity or zero, as strtod does.
    value = std::strtod(std::string(text).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // The sign was stripped before from_chars and is applied here, so "-inf" gives negative
  // infinity.
  return negative ? -value : value;
}

double get_f64(std::string_view name, double fallback) {
  auto text = get(name);
  if (!text) return fallback;
  auto v = parse_f64(*text);
  return v ? *v : fallback;
}

}  // namespace orvantis::env
