#include "core/chunk/frames.h"

#include <cmath>
#include <limits>

namespace orvantis::chunk {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

// `value` already integral (or not a number): clamp it into the 64-bit range.
std::int64_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (value < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::int64_t truncate_to_frame(double value) { return saturate(std::trunc(value)); }

std::int64_t round_to_frame(double value) { return saturate(std::round(value)); }

}  // namespace orvantis::chunk
