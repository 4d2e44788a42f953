#include "core/debug_string.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/utf8.h"

namespace orvantis {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Appends the escape of a control character.
void append_control(std::string& out, char32_t cp) {
  switch (cp) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\0': out += "\\0"; break;
    default: out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
  }
}

// Appends `text` with its control characters escaped; an invalid sequence is
// kept as it is or replaced by U+FFFD.
void append_escaped(std::string& out, std::string_view text, bool escape_quotes, bool replace_invalid) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8(text, i);
    if (!ch.valid) {
      if (replace_invalid) {
        out += kReplacement;
      } else {
        out.append(text.substr(i, ch.length));
      }
    } else if (is_control(ch.code_point)) {
      append_control(out, ch.code_point);
    } else if (escape_quotes && (ch.code_point == '"' || ch.code_point == '\\')) {
      out += '\\';
      out += static_cast<char>(ch.code_point);
    } else {
      out.append(text.substr(i, ch.length));
    }
    i += ch.length;
  }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(out, text, /*escape_quotes=*/true, /*replace_invalid=*/false);
  out += '"';
  return out;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, /*escape_quotes=*/false, /*replace_invalid=*/true);
  return out;
}

namespace {

constexpr std::size_t kExcerptHead = 60;
constexpr std::size_t kExcerptTail = kExcerptBytes - kExcerptHead;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes) return std::string(text);
  // Neither cut splits a character; the tail's moves forward to the next
  // first byte, by three bytes at most (a text that is not UTF-8 is cut near
  // the same place).
  const std::size_t head = utf8_cut(text, kExcerptHead);
  std::size_t tail = text.size() - kExcerptTail;
  for (int i = 0; i < 3 && is_continuation(text[tail]); ++i) ++tail;
  return fmt::format("{}[... {} bytes ...]{}", text.substr(0, head), tail - head, text.substr(tail));
}

std::string debug_quoted_excerpt(std::string_view text) { return debug_quoted(excerpt(text)); }

std::string escaped_excerpt(std::string_view text) { return escape_controls(excerpt(text)); }

}  // namespace orvantis
