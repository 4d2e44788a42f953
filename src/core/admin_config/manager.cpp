#include "core/admin_config/manager.h"

namespace orvantis::admin_config {

std::optional<FilterConfig> get_filter_config(const std::string&) { return std::nullopt; }

}  // namespace orvantis::admin_config
