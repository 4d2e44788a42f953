/*
 * Decodes, checks, cuts and trims UTF-8 text, with decode_utf8 as the single step every other
 * function builds on. Each function advances by the length decode_utf8 returns, so an invalid run
 * of bytes is consumed as one unit and no walk can stall. utf8_cut uses the same decoder to keep a
 * character whole at a piece boundary.
 */
#include "core/utf8.h"

#include <algorithm>

namespace orvantis {

Utf8Char decode_utf8(std::string_view text, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  // An ASCII byte decodes as itself in one byte.
  if (c < 0x80) return {c, 1, true};
  std::size_t need;
  char32_t cp;
  // The first continuation byte's range rules out overlong forms, surrogates
  // and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // Leads C0 and C1 could only start overlong forms of ASCII, and F5 to FF are never used, so they
  // fall to the invalid branch with length 1.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    // A lead of E0 needs A0 or more to rule out overlong forms, ED allows at most 9F to rule out
    // surrogates, F0 needs 90 or more, and F4 allows at most 8F, which caps the value at U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // When the text ends early, the invalid run covers the lead and the continuation bytes already
    // checked. Example: "\xE2\x82" at the end of the text gives length 2.
    if (i + k >= text.size()) return {0, k, false};
    const unsigned char d = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // A bad continuation byte is not consumed, so the next step starts again at that byte.
    if (d < l || d > h) return {0, k, false};
    // Each continuation byte adds six bits below the lead's payload bits.
    cp = (cp << 6) | (d & 0x3F);
  }
  return {cp, need + 1, true};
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
    const Utf8Char ch = decode_utf8(text, i);
    // Invalid bytes are never white space, so they join a word.
    const bool space = ch.valid && is_unicode_white_space(ch.code_point);
    if (space && in_word) {
      words.push_back(text.substr(word_start, i - word_start));
      in_word = false;
    } else if (!space && !in_word) {
      word_start = i;
      in_word = true;
    }
    i += ch.length;
  }
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8(text, i);
    if (!ch.valid) return false;
    i += ch.length;
  }
  return true;
}

std::size_t utf8_cut(std::string_view text, std::size_t max) {
  // A text of exactly max bytes still goes through the check, because a character that is
  // unfinished at its end may continue in more text.
  if (text.size() < max) return text.size();
  // The last byte before the cut that is not a continuation byte starts the
  // only character that can cross it.
  for (std::size_t back = 1; back <= 3 && back < max; ++back) {
    const std::size_t i = max - back;
    const auto lead = static_cast<unsigned char>(text[i]);
    if ((lead & 0xC0) == 0x80) continue;
    const Utf8Char ch = decode_utf8(text, i);
    const bool crosses_whole = ch.valid && i + ch.length > max;
    // A sequence that is valid up to the end of the text decodes as invalid, with its length
    // reaching text.size(), and the lead-byte range keeps stray bytes from moving the cut.
    // Example: max 4, text "ab\xE2\x82": 0x82 is skipped, the lead 0xE2 at index 2 decodes to
    // length 2 ending at size 4, so the cut is 2.
    const bool crosses_unfinished = !ch.valid && lead >= 0xC2 && lead <= 0xF4 && i + ch.length == text.size();
    return crosses_whole || crosses_unfinished ? i : max;
  }
  // Every byte looked at was a continuation byte, or max left no room to look further back, so the
  // cut stays at max.
  return max;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8(text, i);
    if (ch.valid) {
      out.append(text.substr(i, ch.length));
    } else {
      // Each invalid run, as decode_utf8 measures it, becomes one U+FFFD, so "\xE2\x82X" becomes
      // U+FFFD followed by "X".
      out.append("\xEF\xBF\xBD");
    }
    i += ch.length;
  }
  return out;
}

std::string_view trim_space(std::string_view text) {
  // first starts past the end and end starts at zero, so a text with no non-space character gives
  // an empty view.
  size_t first = text.size(), end = 0;
  for (size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8(text, i);
    if (!ch.valid || !is_unicode_white_space(ch.code_point)) {
      // first takes the earliest non-space character, and end moves past each later one.
      first = std::min(first, i);
      end = i + ch.length;
    }
    i += ch.length;
  }
  return first < end ? text.substr(first, end - first) : std::string_view();
}

}  // namespace orvantis
