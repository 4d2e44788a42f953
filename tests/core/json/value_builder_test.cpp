/*
 * Checks that parse_ordered_json and read_text<nlohmann::ordered_json> build the same values as
 * nlohmann::ordered_json::parse, comparing dumps so key order and duplicate handling must agree.
 * It also checks that a failed parse reports the library's own exception message, with only the
 * head and tail of a very long token quoted.
 */
#include "core/json/value_builder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "core/json/record_reader.h"

namespace orvantis::json {
namespace {

// An object of `keys` members "k0".."k{keys-1}", then every third key again
// with a new value.
std::string wide_object(int keys) {
  // For example, wide_object(4) gives {"k0":0,"k1":1,"k2":2,"k3":3,"k0":"again 0","k3":"again 3"}.
  std::string out = "{";
  for (int i = 0; i < keys; ++i) out += fmt::format("{}\"k{}\":{}", i == 0 ? "" : ",", i, i);
  for (int i = 0; i < keys; i += 3) out += fmt::format(",\"k{}\":\"again {}\"", i, i);
  return out + "}";
}

// Both builders (the text parser and the record reader's free values) give
// exactly what ordered_json's own parser gives: same keys, same order, a later
// duplicate's value in the first one's place.
TEST(ValueBuilderTest, BuildsWhatTheOrderKeepingParserBuilds) {
  // wide_object(15) and wide_object(16) hold 15 and 16 distinct keys with 5 and 6 repeats.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"scalar", "12"},
      {"empty object", "{}"},
      {"order kept", R"({"z":1,"a":2,"m":{"y":[1,{"b":null,"a":true}],"x":"s"}})"},
      {"duplicate in the first place", R"({"a":1,"b":2,"a":3})"},
      {"duplicate replaces a container", R"({"a":{"x":[1,2]},"b":0,"a":[{"y":1}]})"},
      {"nested duplicates", R"([{"k":1,"k":{"k":2,"k":3}},{"k":4}])"},
      {"just below the index", wide_object(15)},
      {"just at the index", wide_object(16)},
      {"wide with duplicates", wide_object(2000)},
      {"wide objects side by side", "[" + wide_object(100) + "," + wide_object(40) + "]"},
      {"escaped and empty keys", R"({"":1,"a\"b":2,"\u0061":3,"a":4})"},
  };
  for (const auto& c : cases) {
    const std::string want = nlohmann::ordered_json::parse(c.text).dump();
    auto parsed = parse_ordered_json(c.text);
    // ASSERT rather than EXPECT, so a failed result is never dereferenced.
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().message();
    EXPECT_EQ(parsed->dump(), want) << c.name;
    auto read = read_text<nlohmann::ordered_json>(c.text);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().message();
    EXPECT_EQ(read->dump(), want) << c.name;
  }
}

TEST(ValueBuilderTest, ParseErrorsAreTheParsersOwn) {
  for (const char* text : {"", "{", R"({"a":1,})", "[1] x", "1e999", R"({"a" 1})", "\"\\q\""}) {
    std::string want;
    try {
      const auto value = nlohmann::ordered_json::parse(text);
      want = "parsed: " + value.dump();
    } catch (const std::exception& e) {
      want = e.what();
    }
    // rfind at position 0 is a prefix check, and it stops the test if the library parsed the text.
    ASSERT_NE(want.rfind("[json.exception.", 0), std::string::npos) << text << ": " << want;
    auto parsed = parse_ordered_json(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().message(), want) << text;
  }
}

TEST(ValueBuilderTest, ParseErrorsQuoteOnlyAnExcerptOfALongToken) {
  const std::string mib(1 << 20, 'a');
  auto parsed = parse_ordered_json("[\"" + mib + "\x01\"]");
  ASSERT_FALSE(parsed.ok());
  // The last-read token is the quote, the a's and the byte shown as <U+0001>, 1048585 characters
  // in all. The message keeps the first 60 and the last 40, and the marker counts the 1048485 left
  // out.
  const std::string want_token = "'\"" + std::string(59, 'a') + fmt::format("[... {} bytes ...]", mib.size() + 9 - 100) +
                                 std::string(32, 'a') + "<U+0001>'";
  // The bracket is column 1 and the quote column 2, so the control byte sits at column 1048579.
  EXPECT_EQ(parsed.error().message(),
            fmt::format("[json.exception.parse_error.101] parse error at line 1, column {}: syntax error while parsing "
                        "value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last "
                        "read: {}",
                        mib.size() + 3, want_token));
}

}  // namespace
}  // namespace orvantis::json
