// Hiding passwords of connection strings from texts meant for people: logs,
// error messages, start-up reports. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvantis::pg {

// `text` with every password that `url` holds (as written, percent-decoded, or
// as libpq reads it) replaced by "********".
std::string mask_secrets(std::string text, std::string_view url);

}  // namespace orvantis::pg
