#include "core/utf8.h"

#include <algorithm>

namespace orvantis {
namespace {

// Length of the valid UTF-8 sequence starting at text[i], or the number of bytes
// (at least 1) that form the maximal invalid prefix to replace.
struct Step {
  size_t len;
  bool valid;
};

Step utf8_step(std::string_view text, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {1, true};
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) return {k, false};
    unsigned char d = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return {k, false};
  }
  return {need + 1, true};
}

}  // namespace

DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t i) {
  const Step s = utf8_step(text, i);
  if (!s.valid) return {std::nullopt, s.len};
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  char32_t cp;
  switch (s.len) {
    case 1: cp = b(0); break;
    case 2: cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    default: cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
  return {cp, s.len};
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedCodePoint d = decode_utf8_at(text, i);
    const bool space = d.code_point && is_unicode_white_space(*d.code_point);
    if (space && in_word) {
      words.push_back(text.substr(word_start, i - word_start));
      in_word = false;
    } else if (!space && !in_word) {
      word_start = i;
      in_word = true;
    }
    i += d.length;
  }
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    Step s = utf8_step(text, i);
    if (!s.valid) return false;
    i += s.len;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Step s = utf8_step(text, i);
    if (s.valid) {
      out.append(text.substr(i, s.len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += s.len;
  }
  return out;
}

std::string_view trim_space(std::string_view text) {
  size_t first = text.size(), end = 0;
  for (size_t i = 0; i < text.size();) {
    const DecodedCodePoint d = decode_utf8_at(text, i);
    if (!d.code_point || !is_unicode_white_space(*d.code_point)) {
      first = std::min(first, i);
      end = i + d.length;
    }
    i += d.length;
  }
  return first < end ? text.substr(first, end - first) : std::string_view();
}

}  // namespace orvantis
