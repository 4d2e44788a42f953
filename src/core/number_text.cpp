#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace orvantis {
namespace {

template <class T>
std::string display(T v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Wide enough for the longest fixed form of a double (the smallest
  // subnormal takes 326 characters).
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  (void)ec;
  return std::string(buf, end);
}

template <class T>
std::string shortest(T v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 64 bytes hold the shortest form of any double
  return std::string(buf, end);
}

template <class T>
std::string sql(T v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return shortest(v);
}

}  // namespace

std::string display_number(double v) { return display(v); }
std::string display_number(float v) { return display(v); }

std::string shortest_number(double v) { return shortest(v); }
std::string shortest_number(float v) { return shortest(v); }

std::string sql_number(double v) { return sql(v); }
std::string sql_number(float v) { return sql(v); }

std::string json_number(float f) {
  if (f == 0.0f) return std::signbit(f) ? "-0.0" : "0.0";
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-1.25e+02"

  std::string out;
  std::string_view mantissa = sci.substr(0, sci.find('e'));
  int exp10 = 0;
  const std::string_view exp_text = sci.substr(sci.find('e') + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exp10);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;   // value = 0.<digits> * 10^kk
  const int k = kk - length;  // value = <digits> * 10^k

  if (k >= 0 && kk <= 13) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 13) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -6 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string message_number(double d) {
  std::string s = shortest(d);
  auto e = s.find('e');
  if (e == std::string::npos) {
    if (s.find_first_of(".ni") == std::string::npos) s += ".0";
    return s;
  }
  std::string mantissa = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mantissa + "e" + (neg ? "-" : "") + exp;
}

std::string integer_text(std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold any 64-bit integer
  return std::string(buf, end);
}

}  // namespace orvantis
