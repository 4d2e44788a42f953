/*
 * Builds an Error from an errno value: the system's text, then " (os error N)".
 */
#include "core/os_error.h"

#include <fmt/format.h>

#include <cstring>

namespace orvantis {

Error os_error(int err) { return Error(fmt::format("{} (os error {})", std::strerror(err), err)); }

}  // namespace orvantis
