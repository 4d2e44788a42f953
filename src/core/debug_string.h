// Debug forms of texts: the text in double quotes with escapes, as error
// messages and log fields show them, and the excerpt of a text that may be
// too long to quote whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvantis {

// "a\"b\n" for a"b<LF>: backslash, double quote, \t \r \n \0 escaped, other
// control characters as \u{XX}; all other characters kept as they are.
std::string debug_quoted(std::string_view text);

// The most bytes of one text that an error message quotes.
inline constexpr std::size_t kExcerptBytes = 100;

// The text itself when it holds at most kExcerptBytes bytes; else its start
// and its end, together at most kExcerptBytes bytes and cut between UTF-8
// characters, around a note of what was left out:
// "<first 60 bytes>[... 123456 bytes ...]<last 40 bytes>".
std::string excerpt(std::string_view text);

// debug_quoted(excerpt(text)).
std::string debug_quoted_excerpt(std::string_view text);

}  // namespace orvantis
