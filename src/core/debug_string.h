// Debug forms of texts: the text in double quotes with escapes, as error
// messages and log fields show them.
#pragma once

#include <string>
#include <string_view>

namespace orvantis {

// "a\"b\n" for a"b<LF>: backslash, double quote, \t \r \n \0 escaped, other
// control characters as \u{XX}; all other characters kept as they are.
std::string debug_quoted(std::string_view text);

}  // namespace orvantis
