#include "core/debug_string.h"

#include <gtest/gtest.h>

#include <string>

namespace orvantis {
namespace {

TEST(DebugStringTest, QuotedAndEscapedForms) {
  struct Case {
    const char* name;
    std::string text;
    std::string want_quoted;   // debug_quoted
    std::string want_escaped;  // escape_controls
  } const cases[] = {
      {"plain", "overloaded", "\"overloaded\"", "overloaded"},
      {"quotes and backslashes", R"(a"b\c)", R"("a\"b\\c")", R"(a"b\c)"},
      {"line breaks and tab", "a\nb\r\tc", R"("a\nb\r\tc")", R"(a\nb\r\tc)"},
      {"NUL", std::string("a\0b", 3), R"("a\0b")", R"(a\0b)"},
      {"escape sequence", "\x1b[31mred", R"("\u{1b}[31mred")", R"(\u{1b}[31mred)"},
      {"DEL", "a\x7f", R"("a\u{7f}")", R"(a\u{7f})"},
      {"C1 control introducing a sequence", "\xC2\x9B" "31m", R"("\u{9b}31m")", R"(\u{9b}31m)"},
      {"last C1 control", "\xC2\x9F", R"("\u{9f}")", R"(\u{9f})"},
      {"first character past the controls", "\xC2\xA0\xC3\xA9", "\"\xC2\xA0\xC3\xA9\"", "\xC2\xA0\xC3\xA9"},
      {"line separator is no control", "a\xE2\x80\xA8" "b", "\"a\xE2\x80\xA8" "b\"", "a\xE2\x80\xA8" "b"},
      {"stray byte", "a\xFF" "b", "\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
      {"cut sequence before a line feed", "a\xE2\x82\n", "\"a\xE2\x82\\n\"", "a\xEF\xBF\xBD\\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug_quoted(c.text), c.want_quoted) << c.name;
    EXPECT_EQ(escape_controls(c.text), c.want_escaped) << c.name;
  }
}

TEST(DebugStringTest, EscapedExcerptIsOneShortLine) {
  // A forged log line after a line feed, inside a body far past the excerpt.
  const std::string forged = "\n2026-12-16T10:23:08.123456Z ERROR forged\x1b[2J";
  const std::string body = forged + std::string(4 << 20, 'x') + forged;
  const std::string got = escaped_excerpt(body);
  // The first 60 bytes: the forged line (45 bytes) and 15 of the rest; the
  // last 40: the forged line without its first five bytes.
  EXPECT_EQ(got, "\\n2026-12-16T10:23:08.123456Z ERROR forged\\u{1b}[2J" + std::string(15, 'x') + "[... " +
                     std::to_string(body.size() - 100) + " bytes ...]" +
                     "-12-16T10:23:08.123456Z ERROR forged\\u{1b}[2J");
  EXPECT_EQ(escaped_excerpt("short body"), "short body");
}

}  // namespace
}  // namespace orvantis
