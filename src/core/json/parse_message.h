// The messages of nlohmann's parser, fit to quote in an error.
//
// A syntax error names the token it stopped in ("...; last read: '<token>'"),
// and a number too large for a double names its text ("number overflow
// parsing '<token>'"); either may be the whole of a large document, and may
// end inside a character. These functions keep the message as it is, with such
// a token ended between characters, cut to an excerpt when it is longer than
// that and its control characters escaped (escaped_excerpt, debug_string.h).
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvantis::json {

// The parser's whole message (what() of its exception), the token cut short.
std::string parse_message(std::string_view what);

// The same message without its "[json.exception.<kind>] " tag and its
// "parse error at line L, column C: " position.
std::string parse_message_body(std::string_view what);

}  // namespace orvantis::json
