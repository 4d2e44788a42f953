/*
 * Checks that tokenize produces exactly what tokenize_by_nlohmann produces, error message
 * included, over a fixed table of valid and invalid texts and over 2000 generated documents. Both
 * token lists are rendered to text by dump and compared as strings. A difference in kind, flag,
 * end offset, payload bits or message therefore shows up as a differing line.
 */
#include "core/json/tokenizer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orvantis::json {
namespace {

// Every token of a list, one a line, then the list's error message.
std::string dump(const TokenList& list) {
  std::string out;
  // Steps by each token's width rather than by one, so a token spanning several slots is printed
  // once. It stops only at a kEnd token, so it relies on every list, failed ones too, ending with
  // one. The payload is printed in hex so numbers compare bit for bit.
  for (size_t pos = 0;;) {
    const Token t = list.at(pos);
    out += fmt::format("{} {} {} {:x}\n", static_cast<int>(t.kind), t.flag, t.end, t.payload);
    if (t.kind == Tok::kEnd) break;
    pos += t.width();
  }
  return out + list.error_message();
}

void expect_same_tokens(const std::string& name, const std::string& text) {
  // The case name goes only into the failure message, so a mismatch reports which text differed.
  EXPECT_EQ(dump(tokenize(text)), dump(tokenize_by_nlohmann(text))) << name;
}

// Gives balanced brackets depth deep: nested(3) is "[[[]]]". The table compares both tokenizers at
// depths 127 and 128.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Tokenizer, GivesNlohmannsTokensForEveryText) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty array", "[]"},
      {"empty object", "{}"},
      {"nested", R"({"a":[1,-2,3.5,{"b":null}],"c":true,"d":false,"e":{}})"},
      {"blanks", " \t\n[ 1 ,\r\n 2 ] \n"},
      {"top-level integer", "42"},
      {"top-level negative", "-7"},
      {"top-level fraction", "1.5"},
      {"top-level string", R"("a")"},
      {"top-level literal", "true"},
      {"minus zero", "[-0,-0.0,0,0.0,-0e3]"},
      {"exponents", "[1e5,1E-5,2.5e+3,-1e-7,0e0]"},
      {"integer edges", "[18446744073709551615,-9223372036854775808,9223372036854775807,-1]"},
      {"wide integers", "[18446744073709551616,-9223372036854775809,123456789012345678901234567890]"},
      {"subnormal", "[4.9e-324,1e-310,2.2250738585072014e-308,1.4e-45]"},
      {"largest finite", "[1.7976931348623157e308,-1.7976931348623157e308,3.4028235e38]"},
      {"underflow", "[1e-400,-1e-400]"},
      {"overflow", "[1e400]"},
      {"wide integer overflow", "[1" + std::string(400, '0') + "]"},
      {"escapes", R"(["a\"b","\\","\/","\b\f\n\r\t","\u00e9","\ud83d\ude00","\u0000","x\u20ACy"])"},
      {"escaped key", R"({"k\ny":1,"plain":2})"},
      {"UTF-8", "[\"\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80\",\"\x7F\"]"},
      {"broken UTF-8", "[\"\xC3\"]"},
      {"overlong UTF-8", "[\"\xC0\xAF\"]"},
      {"surrogate in UTF-8", "[\"\xED\xA0\x80\"]"},
      {"past U+10FFFF", "[\"\xF4\x90\x80\x80\"]"},
      {"lone low surrogate", R"(["\udc00"])"},
      {"lone high surrogate", R"(["\ud800x"])"},
      {"high surrogate then another escape", R"(["\ud800\n"])"},
      {"bad escape", R"(["\x"])"},
      {"short unicode escape", R"(["\u12"])"},
      {"control character", "[\"a\x01\"]"},
      {"leading zero", "[01]"},
      {"point without digits", "[1.]"},
      {"point first", "[.5]"},
      {"point then exponent", "[1.e3]"},
      {"bare minus", "[-]"},
      {"exponent without digits", "[1e]"},
      {"plus sign", "[+1]"},
      {"infinity", "[inf]"},
      {"NaN", "[NaN]"},
      {"hex", "[0x10]"},
      {"trailing comma in array", "[1,]"},
      {"trailing comma in object", R"({"a":1,})"},
      {"missing colon", R"({"a" 1})"},
      {"number key", "{1:2}"},
      {"trailing characters", "[1] x"},
      {"two values", "1 2"},
      {"NUL after the value", std::string("[1]\0", 4)},
      {"NUL in a string", std::string("[\"a\0\"]", 6)},
      {"byte order mark", "\xEF\xBB\xBF[]"},
      {"deepest nesting", nested(127)},
      {"too deep", nested(128)},
      {"literals", "[true,false,null]"},
      {"broken literal", "[tru]"},
      {"literal too long", "[nulll]"},
      {"empty text", ""},
      {"only blanks", "  \n"},
      {"unterminated array", "[1,2"},
      {"unterminated string", "\"abc"},
      {"unclosed object", R"({"a":1)"},
  };
  for (const auto& c : cases) expect_same_tokens(c.name, c.text);
}

// Random documents of numbers in every written form and of strings, in
// nested arrays and objects (deterministic seed).
TEST(Tokenizer, GivesNlohmannsTokensForRandomDocuments) {
  // A fixed seed makes every run generate the same documents, so a failure can be reproduced.
  std::mt19937_64 gen(1717);
  const auto number = [&gen]() -> std::string {
    char buf[64];
    const std::uint64_t bits = gen();
    // The bit pattern and the form are separate draws. Forms 0 and 1 give the shortest round-trip
    // spelling of random double or float bits, which may be an infinity or NaN written as a word.
    // Form 3 appends up to three digits, so 18446744073709551615 with 615 becomes
    // 18446744073709551615615, past 64-bit range. Form 5 can print a tiny negative as -0.000000.
    switch (gen() % 6) {
      case 0: return std::string(buf, std::to_chars(buf, buf + 64, std::bit_cast<double>(bits)).ptr);
      case 1: {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        return std::string(buf, std::to_chars(buf, buf + 64, f).ptr);
      }
      case 2: return std::to_string(static_cast<std::int64_t>(bits));
      case 3: return std::to_string(bits) + std::to_string(bits % 1000);
      case 4: return fmt::format("{:.9E}", static_cast<double>(static_cast<std::int32_t>(bits)) / 12345.0);
      default: return fmt::format("{:.6f}", static_cast<double>(static_cast<std::int32_t>(bits)) / 1e9);
    }
  };
  const char* const strings[] = {R"("plain")", R"("esc\"aped")", "\"caf\xC3\xA9\"", R"("\ud83d\ude00")", R"("")"};
  for (int doc = 0; doc < 2000; ++doc) {
    std::string text;
    int depth = 0;
    bool need_value = true;
    // Runs at least 40 steps, then opens nothing new and keeps going until every array is closed.
    // need_value is true right after an opening bracket or a comma, when a value must come next.
    for (int step = 0; step < 40 || depth > 0; ++step) {
      const std::string blank = gen() % 4 == 0 ? " " : "";
      // Closes an array only when no value is pending. The close is forced once the 40 steps are
      // used up; before that it has a 1 in 4 chance.
      if (!need_value && depth > 0 && (step >= 40 || gen() % 4 == 0)) {
        text += blank + "]";
        --depth;
        continue;
      }
      if (!need_value) text += blank + ",";
      if (step < 40 && gen() % 5 == 0) {
        text += blank + "[";
        ++depth;
        // One opening in eight is closed at once, and that empty array counts as a finished value.
        need_value = gen() % 8 != 0;
        if (!need_value) {
          text += "]";
          --depth;
        }
        continue;
      }
      const unsigned kind = gen() % 10;
      if (kind < 7) {
        text += blank + number();
      } else if (kind < 9) {
        text += blank + strings[gen() % 5];
      } else {
        text += blank + "{" + strings[gen() % 5] + ":" + number() + "}";
      }
      need_value = false;
    }
    if (text.empty() || text[0] != '[') text = "[" + text + "]";
    // The document's text goes into the failure name so a mismatch can be read directly.
    expect_same_tokens(fmt::format("document {}: {}", doc, text), text);
  }
}

}  // namespace
}  // namespace orvantis::json
