// The records of the administrator configuration file.
#pragma once

#include <cstdint>
#include <optional>

namespace orvantis::admin_config {

// Detection thresholds of one processor (the entry "face" is the one the
// processor runner hands to scripts).
struct FilterConfig {
  std::optional<float> min_confidence;
  std::optional<uint32_t> min_size;
  std::optional<float> min_capture_quality;
};

}  // namespace orvantis::admin_config
