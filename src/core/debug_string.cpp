#include "core/debug_string.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace orvantis {

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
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

}  // namespace orvantis
