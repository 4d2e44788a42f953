#include "core/json/parse_message.h"

#include "core/debug_string.h"
#include "core/utf8.h"

namespace orvantis::json {
namespace {

// What stands right in front of a quoted token.
constexpr std::string_view kTokenOpeners[] = {"; last read: '", "number overflow parsing '"};

// What the parser may write after a quoted token: the closing quote alone or
// followed by the token it expected, named as the parser names token kinds.
constexpr std::string_view kExpectedNames[] = {
    "<uninitialized>", "true literal", "false literal", "null literal", "string literal",
    "number literal",  "'['",          "'{'",           "']'",          "'}'",
    "':'",             "','",          "<parse error>", "end of input", "'[', '{', or a literal",
    "unknown token"};

// Where the quoted token that starts at `start` ends (its closing quote).
std::size_t token_end(std::string_view what, std::size_t start) {
  constexpr std::string_view kExpected = "'; expected ";
  for (std::string_view name : kExpectedNames) {
    if (what.size() >= start + kExpected.size() + name.size() && what.ends_with(name) &&
        what.substr(0, what.size() - name.size()).ends_with(kExpected)) {
      return what.size() - name.size() - kExpected.size();
    }
  }
  if (what.size() > start && what.ends_with('\'')) return what.size() - 1;
  return what.size();
}

}  // namespace

std::string parse_message(std::string_view what) {
  for (std::string_view opener : kTokenOpeners) {
    const std::size_t at = what.find(opener);
    if (at == std::string_view::npos) continue;
    const std::size_t start = at + opener.size();
    const std::size_t end = token_end(what, start);
    std::string_view token = what.substr(start, end - start);
    // The parser may stop inside a character (on the first byte of a euro
    // sign after "tru"): its bytes there are left out, so that the token ends
    // between characters.
    token = token.substr(0, utf8_cut(token, token.size()));
    std::string out;
    out.reserve(start + kExcerptBytes + 64 + (what.size() - end));
    out.append(what.substr(0, start)).append(escaped_excerpt(token)).append(what.substr(end));
    return out;
  }
  return std::string(what);
}

std::string parse_message_body(std::string_view what) {
  if (what.starts_with('[')) {
    const std::size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  if (what.starts_with("parse error")) {
    const std::size_t colon = what.find(": ");
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  return parse_message(what);
}

}  // namespace orvantis::json
