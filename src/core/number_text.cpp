#include "core/number_text.h"

#include <charconv>
#include <cmath>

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

}  // namespace

std::string display_number(double v) { return display(v); }
std::string display_number(float v) { return display(v); }

}  // namespace orvantis
