/*
 * Tests decode_utf8 on single sequences and utf8_cut's choice of where a piece of at most a given
 * size ends. Decoding checks the validity flag, the length consumed and the code point. Cutting
 * checks that a character is never split, while bytes that are already invalid are cut as they
 * fall.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace orvantis {
namespace {

TEST(Utf8Test, DecodesOneSequence) {
  // An invalid sequence reports code point 0 and consumes 1 byte, except a truncated or
  // interrupted sequence, which consumes its 2 valid-looking bytes; in "\xE2\x82" "a", the "a" is
  // left for the next call.
  struct Case {
    const char* name;
    std::string text;
    char32_t code_point;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"ascii", "a", U'a', 1, true},
      {"first two-byte", "\xC2\x80", 0x80, 2, true},
      {"last two-byte", "\xDF\xBF", 0x7FF, 2, true},
      {"first three-byte", "\xE0\xA0\x80", 0x800, 3, true},
      {"ideographic space", "\xE3\x80\x80", 0x3000, 3, true},
      {"last three-byte", "\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"first four-byte", "\xF0\x90\x80\x80", 0x10000, 4, true},
      {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"stray continuation", "\x80", 0, 1, false},
      {"lead byte never used", "\xF5\x80\x80\x80", 0, 1, false},
      {"overlong two-byte", "\xC0\xAF", 0, 1, false},
      {"overlong three-byte", "\xE0\x80\x80", 0, 1, false},
      {"surrogate", "\xED\xA0\x80", 0, 1, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 1, false},
      {"cut at the end", "\xE2\x82", 0, 2, false},
      {"broken by ascii", "\xE2\x82" "a", 0, 2, false},
  };
  for (const Case& c : cases) {
    const Utf8Char ch = decode_utf8(c.text, 0);
    EXPECT_EQ(ch.valid, c.valid) << c.name;
    EXPECT_EQ(ch.length, c.length) << c.name;
    EXPECT_EQ(static_cast<unsigned>(ch.code_point), static_cast<unsigned>(c.code_point)) << c.name;
  }
  // Decoding from inside a text.
  const std::string text = "a\xC3\xA9";
  // Offset 1 starts at C3 A9, the two-byte form of U+E9.
  EXPECT_EQ(static_cast<unsigned>(decode_utf8(text, 1).code_point), 0xE9u);
}

TEST(Utf8Test, CutsPiecesBetweenCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t want;  // the first piece's length with pieces of at most 8 bytes
  } const cases[] = {
      {"shorter than a piece", "abc", 3},
      {"ascii", "abcdefghij", 8},
      {"character ending at the cut", "abcde\xE3\x81\x82x", 8},
      {"three-byte character across the cut", "abcdef\xE3\x81\x82x", 6},
      {"four-byte character across the cut", "abcdefg\xF0\x9F\x98\x80", 7},
      {"unfinished character at the end, more to come", "abcdefg\xE3\x81", 7},
      {"exactly a piece, ending in an unfinished character", "abcdef\xE3\x81", 6},
      {"invalid lead byte at the cut", "abcdefg\xFF\x81x", 8},
      {"sequence broken after the cut", "abcdef\xE3\x81x", 8},
      {"stray continuation bytes at the cut", "abcde\x81\x81\x81x", 8},
  };
  // A worked case: "abcdef" plus a 3-byte character needs 9 bytes, so the cut falls back to 6.
  // With "\xE3\x81" followed by "x", the sequence is already broken, so the cut stays at 8.
  for (const Case& c : cases) EXPECT_EQ(utf8_cut(c.text, 8), c.want) << c.name;
}

}  // namespace
}  // namespace orvantis
