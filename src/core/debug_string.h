// Debug forms of texts: the text in double quotes with escapes, as error
// messages and log fields show them, the excerpt of a text that may be too
// long to quote whole, and the escaped form in which a message quotes text
// that came from outside (a peer's reply) without quotes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvantis {

// "a\"b\n" for a"b<LF>: backslash, double quote, \t \r \n \0 escaped, other
// control characters (U+0001 to U+001F, U+007F to U+009F) as \u{XX}; all
// other characters kept as they are.
std::string debug_quoted(std::string_view text);

// The text with its control characters escaped as debug_quoted escapes them
// and each sequence that is not UTF-8 replaced by U+FFFD; everything else,
// quotes and backslashes included, is kept. The result cannot begin a new
// line or carry a terminal escape sequence.
std::string escape_controls(std::string_view text);

// The most bytes of one text that an error message quotes.
inline constexpr std::size_t kExcerptBytes = 100;

// The text itself when it holds at most kExcerptBytes bytes; else its start
// and its end, together at most kExcerptBytes bytes and cut between UTF-8
// characters, around a note of what was left out:
// "<first 60 bytes>[... 123456 bytes ...]<last 40 bytes>".
std::string excerpt(std::string_view text);

// debug_quoted(excerpt(text)).
std::string debug_quoted_excerpt(std::string_view text);

// escape_controls(excerpt(text)): how a message quotes, without quotes, text
// that it does not control, such as the body of a peer's error reply.
std::string escaped_excerpt(std::string_view text);

}  // namespace orvantis
