// The process-wide administrator configuration, loaded on first use.
#pragma once

#include <optional>
#include <string>

#include "core/admin_config/records.h"

namespace orvantis::admin_config {

// The thresholds stored under `name` in the administrator configuration, or
// none when there is no such entry or the file could not be loaded.
std::optional<FilterConfig> get_filter_config(const std::string& name);

}  // namespace orvantis::admin_config
