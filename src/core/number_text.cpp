#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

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

// Room for the longest float text that the writers below make
// ("-0.0000012345678", "-1234567800000.0").
constexpr std::size_t kFloatTextRoom = 24;

// Writes the shortest form of `v` at `out`, which has `room` bytes (64 hold
// any double's, kFloatTextRoom any float's), and returns its end.
template <class T>
char* write_shortest(char* out, std::size_t room, T v) {
  return std::to_chars(out, out + room, v).ptr;
}

template <class T>
std::string shortest(T v) {
  char buf[64];
  return std::string(buf, write_shortest(buf, sizeof buf, v));
}

// Lays out json_number's text of a finite, non-zero `f` at `out` (room for
// kFloatTextRoom bytes) from its shortest digits and exponent; returns its end.
char* lay_out_json_number(char* out, float f) {
  // The shortest digits in scientific form: "-1.25e+02".
  char sci[32];
  const char* const sci_end = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[16];
  int length = 0;
  digits[length++] = *p++;
  if (*p == '.') {
    for (++p; *p != 'e'; ++p) digits[length++] = *p;
  }
  ++p;  // the 'e'
  const bool negative_exponent = *p++ == '-';
  int exp10 = 0;
  for (; p < sci_end; ++p) exp10 = exp10 * 10 + (*p - '0');
  if (negative_exponent) exp10 = -exp10;

  const int kk = exp10 + 1;   // value = 0.<digits> * 10^kk
  const int k = kk - length;  // value = <digits> * 10^k
  const auto n = [](int v) { return static_cast<std::size_t>(v); };
  if (k >= 0 && kk <= 13) {
    std::memcpy(out, digits, n(length));
    out += length;
    std::memset(out, '0', n(k));
    out += k;
    std::memcpy(out, ".0", 2);
    return out + 2;
  }
  if (kk > 0 && kk <= 13) {
    std::memcpy(out, digits, n(kk));
    out += kk;
    *out++ = '.';
    std::memcpy(out, digits + kk, n(length - kk));
    return out + (length - kk);
  }
  if (kk > -6 && kk <= 0) {
    std::memcpy(out, "0.", 2);
    out += 2;
    std::memset(out, '0', n(-kk));
    out += -kk;
    std::memcpy(out, digits, n(length));
    return out + length;
  }
  *out++ = digits[0];
  if (length > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, n(length - 1));
    out += length - 1;
  }
  *out++ = 'e';
  return std::to_chars(out, out + 8, kk - 1).ptr;
}

template <class T>
std::string sql(T v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return shortest(v);
}

// Writes json_number's text of a finite `f` at `out` (room for kFloatTextRoom
// bytes) and returns its end. The shortest text is already that form when it
// has a fraction and no exponent; everything else is laid out from the digits
// (a whole number's plain text gives all its digits, not the shortest ones).
char* write_json_number(char* out, float f) {
  if (f == 0.0f) {
    if (std::signbit(f)) *out++ = '-';
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  char* const end = write_shortest(out, kFloatTextRoom, f);
  // A float's exponent always has two digits: "e-07", "e+38".
  if (end - out > 4 && end[-4] == 'e') return lay_out_json_number(out, f);
  const char* p = out;
  while (p < end && *p != '.') ++p;
  return p < end ? end : lay_out_json_number(out, f);
}

}  // namespace

std::string display_number(double v) { return display(v); }
std::string display_number(float v) { return display(v); }

std::string shortest_number(double v) { return shortest(v); }
std::string shortest_number(float v) { return shortest(v); }

std::string sql_number(double v) { return sql(v); }
std::string sql_number(float v) { return sql(v); }

std::string json_number(float f) {
  char buf[kFloatTextRoom];
  return std::string(buf, write_json_number(buf, f));
}

void append_float_array(std::string& out, std::span<const float> values, FloatArrayForm form) {
  const std::size_t start = out.size();
  out.resize(start + 2 + values.size() * (kFloatTextRoom + 1));
  char* p = out.data() + start;
  *p++ = '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) *p++ = ',';
    const float v = values[i];
    if (!std::isfinite(v)) {
      std::memcpy(p, "null", 4);
      p += 4;
    } else {
      p = form == FloatArrayForm::kJson ? write_json_number(p, v) : write_shortest(p, kFloatTextRoom, v);
    }
  }
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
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
