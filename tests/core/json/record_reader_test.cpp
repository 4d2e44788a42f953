/*
 * Checks the record reader, which turns JSON text (read_text) or an already parsed nlohmann value
 * (read_value) into C++ structs described by Record tables. Each test lists Case entries whose run
 * lambda reads some input and renders the result through outcome: "ok: " plus a compact summary,
 * or the error message. check then compares that string whole, or only its tail when the expected
 * text starts with '~'. The json_record functions, one per struct taking a Tag of its type,
 * declare the keys in order. That order fixes the names accepted in the object form and the
 * positions in the array form. Most cases pin down an exact error text with its line and column.
 */
#include "core/json/record_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvantis::json {
namespace {

// Records shaped like the ones the system reads: aliases, the three key kinds,
// nested records, lists, maps, an enum in two forms, a raw value.
struct Point {
  // The single required field, which is why the array form of Point needs exactly one element.
  int32_t x = 0;
};

// The seven fields in declaration order are array positions 0 to 6. The two doubles also accept
// the short names "start" and "end".
struct Segment {
  double start_time = 0;
  double end_time = 0;
  // A defaulted optional: an absent key or a null both leave it empty, and in the array form its
  // slot may hold null.
  std::optional<uint64_t> start_frame;
  std::string text;
  // Declared optional rather than defaulted: the key may be left out of an object, but in the
  // array form its slot must be present.
  std::optional<std::string> speaker_id;
  std::optional<std::string> language;
  // Defaulted but not optional, so an absent key gives 0 while an explicit null is refused as not
  // a u64.
  uint64_t count = 0;
};

// Read through read_mood, as text such as "calm" or as an object with one key and a null value.
enum class Mood { kHappy, kCalm };

struct Doc {
  std::vector<Segment> segments;
  std::optional<Point> point;
  std::map<std::string, int32_t> counts;
  // Kept as a raw ordered value, so the keys of an object stay in the order the text gives them.
  nlohmann::ordered_json extra;
  std::optional<Mood> mood;
  // Left out, it takes 3002 from the function given in its declaration.
  uint32_t port = 0;
  std::vector<std::vector<float>> embeddings;
};

const Record<Point>& json_record(Tag<Point>) {
  static const Record<Point> r = Record<Point>("Point").required("x", &Point::x);
  return r;
}

// alias adds another name for the field declared just before it. Giving both names in one object
// counts as the same key twice.
const Record<Segment>& json_record(Tag<Segment>) {
  static const Record<Segment> r = Record<Segment>("Segment")
                                       .required("start_time", &Segment::start_time)
                                       .alias("start")
                                       .required("end_time", &Segment::end_time)
                                       .alias("end")
                                       .defaulted("start_frame", &Segment::start_frame)
                                       .required("text", &Segment::text)
                                       .optional("speaker_id", &Segment::speaker_id)
                                       .defaulted("language", &Segment::language)
                                       .defaulted("count", &Segment::count);
  return r;
}

// The names are matched exactly, so "Calm" is unknown. The error lists the names in the order
// given here, as in "`happy` or `calm`".
Status read_mood(Cursor& c, Mood& out) {
  return read_enum(c, out, "Mood", {{"happy", Mood::kHappy}, {"calm", Mood::kCalm}});
}

// The mood entry passes an explicit empty default and a custom reader, so null and absence both
// leave it empty and both accepted forms go through read_mood.
const Record<Doc>& json_record(Tag<Doc>) {
  static const Record<Doc> r = Record<Doc>("Doc")
                                   .required("segments", &Doc::segments)
                                   .optional("point", &Doc::point)
                                   .defaulted("counts", &Doc::counts)
                                   .defaulted("extra", &Doc::extra)
                                   .defaulted("mood", &Doc::mood, std::optional<Mood>{}, with_reader(read_mood))
                                   .defaulted("port", &Doc::port, [] { return uint32_t{3002}; })
                                   .defaulted("embeddings", &Doc::embeddings);
  return r;
}

// Prints "-" for an empty optional so that summaries tell absence apart from an empty string.
template <class T>
std::string opt(const std::optional<T>& v) {
  return v ? fmt::format("{}", *v) : "-";
}

std::string summary(const Segment& s) {
  return fmt::format("{}..{} f={} '{}' sp={} lang={} n={}", s.start_time, s.end_time, opt(s.start_frame), s.text,
                     opt(s.speaker_id), opt(s.language), s.count);
}

// Point, counts, extra, mood and embeddings appear only when set or non-empty; port is always
// printed, so every successful Doc summary ends in a port.
std::string summary(const Doc& d) {
  std::string out = "segs=[";
  for (const Segment& s : d.segments) out += summary(s) + ";";
  out += "]";
  if (d.point) out += fmt::format(" point={}", d.point->x);
  for (const auto& [k, v] : d.counts) out += fmt::format(" {}={}", k, v);
  // A Doc read without "extra" holds a null value, and only then is the part left out.
  if (!d.extra.is_null()) out += " extra=" + d.extra.dump();
  if (d.mood) out += d.mood == Mood::kHappy ? " happy" : " calm";
  out += fmt::format(" port={}", d.port);
  for (const auto& e : d.embeddings) out += fmt::format(" emb={}", fmt::join(e, ","));
  return out;
}

// "ok: <summary>" or the error message.
template <class T>
std::string outcome(const Result<T>& r) {
  if (!r.ok()) return r.error().message();
  // Scalars are printed directly by fmt, which is why a double reads "1.8446744073709552e+19" or
  // "-0" in the expected texts.
  if constexpr (std::is_arithmetic_v<T>) {
    return fmt::format("ok: {}", *r);
  } else {
    return "ok: " + summary(*r);
  }
}

struct Case {
  const char* name;
  std::function<std::string()> run;
  std::string expected;  // a leading "~" means: the message ends with the rest
};

// A '~' case also fails when the result starts with "ok:", so a tail check cannot pass on a
// success.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string got = c.run();
    if (!c.expected.empty() && c.expected[0] == '~') {
      std::string tail = c.expected.substr(1);
      EXPECT_TRUE(got.size() >= tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0 &&
                  got.rfind("ok:", 0) != 0)
          << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

// The text is captured by value, so each lambda keeps its own copy after the argument is gone.
std::function<std::string()> doc(std::string text) {
  return [text] { return outcome(read_text<Doc>(text)); };
}
std::function<std::string()> seg(std::string text) {
  return [text] { return outcome(read_text<Segment>(text)); };
}
template <class T>
std::function<std::string()> scalar(std::string text) {
  return [text] { return outcome(read_text<T>(text)); };
}

// nested(2) gives "[[]]": levels counts the opening brackets.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(RecordReaderTest, ObjectForm) {
  // Columns point at the last character read. For {"start":1,"end":2} the missing field is
  // reported at column 19, its closing brace; for the alias followed by "start_time", column 23 is
  // the closing quote of the repeated key.
  check({
      {"aliases and defaults", seg(R"({"start":1,"end":2.5,"text":"hi"})"), "ok: 1..2.5 f=- 'hi' sp=- lang=- n=0"},
      {"every key", seg(R"({"start_time":1,"end_time":2,"start_frame":7,"text":"t","speaker_id":"s","language":"ja","count":3})"),
       "ok: 1..2 f=7 't' sp=s lang=ja n=3"},
      {"keys are case-sensitive", seg(R"({"Start":1,"start":1,"end":2,"text":"t"})"), "ok: 1..2 f=- 't' sp=- lang=- n=0"},
      {"alias and name together", seg(R"({"start":1,"start_time":1,"end":2,"text":"t"})"),
       "duplicate field `start_time` at line 1 column 23"},
      {"same key twice", seg(R"({"start":1,"end":2,"text":"a","text":"b"})"), "duplicate field `text` at line 1 column 36"},
      {"missing key named at the closing brace", seg(R"({"start":1,"end":2})"), "missing field `text` at line 1 column 19"},
      {"first missing in declaration order", seg(R"({"text":"t"})"), "missing field `start_time` at line 1 column 12"},
      {"unknown keys skipped with nested values", seg(R"({"x":[1,{"y":[null,true]}],"start":1,"end":2,"text":"t","z":{}})"),
       "ok: 1..2 f=- 't' sp=- lang=- n=0"},
      {"unknown key must still be well-formed", seg(R"({"x":[1,}],"start":1,"end":2,"text":"t"})"), "~ at line 1 column 9"},
      {"defaulted function runs when absent", doc(R"({"segments":[]})"), "ok: segs=[] port=3002"},
      {"defaulted given", doc(R"({"segments":[],"port":80})"), "ok: segs=[] port=80"},
      {"nested record", doc(R"({"segments":[],"point":{"x":-4}})"), "ok: segs=[] point=-4 port=3002"},
      {"error inside a list element", doc(R"({"segments":[{"start":1,"end":2,"text":"a"},{"start":1,"end":2}]})"),
       "missing field `text` at line 1 column 63"},
  });
}

TEST(RecordReaderTest, NullsAndWrongKinds) {
  // Null counts as a value only for optional fields. An integer is accepted where a double is
  // expected, but not the other way round, and a record refuses any kind other than an object or
  // an array.
  check({
      {"optional null has no value", seg(R"({"start":1,"end":2,"text":"t","speaker_id":null})"), "ok: 1..2 f=- 't' sp=- lang=- n=0"},
      {"defaulted optional takes null", seg(R"({"start":1,"end":2,"text":"t","language":null,"start_frame":null})"),
       "ok: 1..2 f=- 't' sp=- lang=- n=0"},
      {"required text null", seg(R"({"start":1,"end":2,"text":null})"), "invalid type: null, expected a string at line 1 column 30"},
      {"defaulted number null", seg(R"({"start":1,"end":2,"text":"t","count":null})"), "invalid type: null, expected u64 at line 1 column 42"},
      {"number for text", seg(R"({"start":1,"end":2,"text":5})"), "invalid type: integer `5`, expected a string at line 1 column 27"},
      {"text for float", seg(R"({"start":"abc"})"), "invalid type: string \"abc\", expected f64 at line 1 column 14"},
      {"integer for float", seg(R"({"start":3,"end":-4,"text":""})"), "ok: 3..-4 f=- '' sp=- lang=- n=0"},
      {"boolean for record", doc(R"({"segments":[],"point":true})"),
       "invalid type: boolean `true`, expected struct Point at line 1 column 27"},
      {"text for record", doc(R"({"segments":["x"]})"), "invalid type: string \"x\", expected struct Segment at line 1 column 16"},
      {"null for list", doc(R"({"segments":null})"), "invalid type: null, expected a sequence at line 1 column 16"},
      {"list for map at its bracket", doc(R"({"segments":[],"counts":[1,2]})"),
       "invalid type: sequence, expected a map at line 1 column 25"},
      {"map for float", seg(R"({"start":{"a":1}})"), "invalid type: map, expected f64 at line 1 column 10"},
      {"root of the wrong kind", doc("42"), "invalid type: integer `42`, expected struct Doc at line 1 column 2"},
  });
}

TEST(RecordReaderTest, Numbers) {
  // "invalid value" means right kind, out of range; "invalid type" means wrong kind. Integers
  // wider than 64 bits are still quoted as written. A number with a fraction or exponent counts as
  // a float even when whole, and is quoted in float form, so "1e2" shows as 100.0.
  check({
      {"u8 max", scalar<uint8_t>("255"), "ok: 255"},
      {"u8 over", scalar<uint8_t>("256"), "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"i8 under", scalar<int8_t>("-129"), "invalid value: integer `-129`, expected i8 at line 1 column 4"},
      {"u16 max", scalar<uint16_t>("65535"), "ok: 65535"},
      {"u16 over", scalar<uint16_t>("65536"), "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"i16 under", scalar<int16_t>("-32769"), "invalid value: integer `-32769`, expected i16 at line 1 column 6"},
      {"u32 over", scalar<uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"u32 negative", scalar<uint32_t>("-1"), "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"i32 over", scalar<int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"i64 min", scalar<int64_t>("-9223372036854775808"), "ok: -9223372036854775808"},
      {"i64 over", scalar<int64_t>("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"u64 max", scalar<uint64_t>("18446744073709551615"), "ok: 18446744073709551615"},
      {"beyond u64 as written", scalar<uint64_t>("18446744073709551616"),
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20"},
      {"below i64 as written", scalar<int64_t>("-9223372036854775809"),
       "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 20"},
      {"far beyond u32 as written", scalar<uint32_t>(" 123456789012345678901234567890"),
       "invalid value: integer `123456789012345678901234567890`, expected u32 at line 1 column 31"},
      {"wide integer in a record", seg(R"({"start":1,"end":2,"text":"t","count":-99999999999999999999})"),
       "invalid value: integer `-99999999999999999999`, expected u64 at line 1 column 59"},
      {"wide integer for text", seg(R"({"start":1,"end":2,"text":18446744073709551616})"),
       "invalid type: integer `18446744073709551616`, expected a string at line 1 column 46"},
      {"float takes a wide integer", scalar<double>("18446744073709551616"), "ok: 1.8446744073709552e+19"},
      {"wide fraction is a float", scalar<uint64_t>("18446744073709551616.5"),
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 22"},
      {"fraction for integer", scalar<uint64_t>("10.5"), "invalid type: floating point `10.5`, expected u64 at line 1 column 4"},
      {"exponent for integer", scalar<int32_t>("1e2"), "invalid type: floating point `100.0`, expected i32 at line 1 column 3"},
      {"zero fraction for integer", scalar<int32_t>("3.0"), "invalid type: floating point `3.0`, expected i32 at line 1 column 3"},
      {"float takes exponent", scalar<double>("-2.5E3"), "ok: -2500"},
      {"float from big integer", scalar<double>("18446744073709551615"), "ok: 1.8446744073709552e+19"},
      {"minus zero is an integer", scalar<uint16_t>("-0"), "ok: 0"},
      {"minus zero float keeps its sign", scalar<double>("-0"), "ok: -0"},
      {"f32 narrows", scalar<float>("0.1"), "ok: 0.1"},
      {"boolean for integer", scalar<int64_t>("false"), "invalid type: boolean `false`, expected i64 at line 1 column 5"},
      {"number overflow", scalar<double>("1e999"), "~ at line 1 column 5"},
      {"list of f32 lists", doc(R"({"segments":[],"embeddings":[[1,0.5],[]]})"), "ok: segs=[] port=3002 emb=1,0.5 emb="},
  });
}

TEST(RecordReaderTest, MapsEnumsAndRawValues) {
  // A repeated key in a map replaces the earlier entry, unlike a repeated record field, which is
  // an error. An enum written as an object must hold one known name with a null value.
  check({
      {"later map entry replaces", doc(R"({"segments":[],"counts":{"a":1,"b":2,"a":3}})"), "ok: segs=[] a=3 b=2 port=3002"},
      {"map value of the wrong kind", doc(R"({"segments":[],"counts":{"a":"1"}})"),
       "invalid type: string \"1\", expected i32 at line 1 column 32"},
      {"enum as text", doc(R"({"segments":[],"mood":"calm"})"), "ok: segs=[] calm port=3002"},
      {"enum as object", doc(R"({"segments":[],"mood":{"happy":null}})"), "ok: segs=[] happy port=3002"},
      {"enum null is none", doc(R"({"segments":[],"mood":null})"), "ok: segs=[] port=3002"},
      {"unknown enum text", doc(R"({"segments":[],"mood":"Calm"})"),
       "unknown variant `Calm`, expected `happy` or `calm` at line 1 column 28"},
      {"enum of the wrong kind", doc(R"({"segments":[],"mood":1})"), "invalid type: integer `1`, expected enum Mood at line 1 column 23"},
      {"enum object with a value", doc(R"({"segments":[],"mood":{"calm":1}})"),
       "invalid type: integer `1`, expected unit at line 1 column 31"},
      {"raw value kept in order", doc(R"({"segments":[],"extra":{"z":[1,2.5,"x"],"a":null}})"),
       R"(ok: segs=[] extra={"z":[1,2.5,"x"],"a":null} port=3002)"},
  });
}

TEST(RecordReaderTest, ArrayForm) {
  // In the array form, the length in a message is the position of the first missing element that
  // has no default. In [1,2], start_frame at position 2 is defaulted, so the error names position
  // 3, the required text. Extra elements are reported as trailing characters at the first extra
  // token, column 24 in the "too long" case.
  check({
      {"defaults left off the end", seg(R"([1,2,null,"t",null])"), "ok: 1..2 f=- 't' sp=- lang=- n=0"},
      {"every element", seg(R"([1,2,3,"t","s","en",4])"), "ok: 1..2 f=3 't' sp=s lang=en n=4"},
      {"optional element must be there", seg(R"([1,2,null,"t"])"),
       "invalid length 4, expected struct Segment with 7 elements at line 1 column 14"},
      {"first missing non-default", seg("[1,2]"), "invalid length 3, expected struct Segment with 7 elements at line 1 column 5"},
      {"empty", seg("[]"), "invalid length 0, expected struct Segment with 7 elements at line 1 column 2"},
      {"too long", seg(R"([1,2,3,"t","s","en",4, 5])"), "trailing characters at line 1 column 24"},
      {"too long and broken after", seg(R"([1,2,3,"t","s","en",4 x])"), "trailing characters at line 1 column 23"},
      {"nested array forms", doc(R"([[[1,2,null,"x",null]],[5]])"), "ok: segs=[1..2 f=- 'x' sp=- lang=- n=0;] point=5 port=3002"},
  });
  // With one field the message uses the singular "element".
  EXPECT_EQ(read_text<Point>("[]").error().message(), "invalid length 0, expected struct Point with 1 element at line 1 column 2");
}

TEST(RecordReaderTest, WholeText) {
  // A byte-order mark is not skipped. Depth counts the root object, so nested(126) inside it is
  // 127 levels. For 128 levels the prefix {"segments":[],"extra": is 23 characters, and the 127th
  // bracket after it sits at column 150.
  check({
      {"blanks around", doc(" \t\r\n{\"segments\":[]} \r\n\t "), "ok: segs=[] port=3002"},
      {"second value", doc(R"({"segments":[]} {})"), "trailing characters at line 1 column 17"},
      {"trailing garbage", doc(R"({"segments":[]}x)"), "trailing characters at line 1 column 16"},
      {"NUL byte after the value", doc(std::string("{\"segments\":[]} \0x", 18)), "trailing characters at line 1 column 17"},
      {"NUL byte after a number", scalar<int32_t>(std::string("7\0", 2)), "trailing characters at line 1 column 2"},
      {"trailing comma", doc(R"({"segments":[],})"), "~ at line 1 column 16"},
      {"comment", doc("{\"segments\":[] /* no */}"), "~ at line 1 column 16"},
      {"empty text", doc(""), "~ at line 1 column 0"},
      {"cut short", doc(R"({"segments":[)"), "~ at line 1 column 13"},
      {"byte order mark", doc("\xEF\xBB\xBF{\"segments\":[]}"), "expected value at line 1 column 1"},
      {"line and column", doc("{\n  \"segments\": [],\n  \"port\": -1\n}"),
       "invalid value: integer `-1`, expected u32 at line 3 column 12"},
      {"type error before a later syntax error", doc(R"({"segments":5, "x": [})"),
       "invalid type: integer `5`, expected a sequence at line 1 column 13"},
      {"127 levels", doc(R"({"segments":[],"extra":)" + nested(126) + "}"), "ok: segs=[] extra=" + nested(126) + " port=3002"},
      {"128 levels", doc(R"({"segments":[],"extra":)" + nested(127) + "}"), "recursion limit exceeded at line 1 column 150"},
      {"128 levels in a skipped key", doc(R"({"x":)" + nested(127) + R"(,"segments":[]})"),
       "recursion limit exceeded at line 1 column 132"},
  });
}

TEST(RecordReaderTest, StringsAndEscapes) {
  check({
      {"escapes decoded", seg(R"({"start":1,"end":2,"text":"a\"b\\c\u00e9\/"})"), R"(ok: 1..2 f=- 'a"b\cé/' sp=- lang=- n=0)"},
      {"ends in an escaped backslash", seg(R"({"start":1,"end":2,"text":"x\\"})"), R"(ok: 1..2 f=- 'x\' sp=- lang=- n=0)"},
      {"only an escaped quote", seg(R"({"start":1,"end":2,"text":"\""})"), R"(ok: 1..2 f=- '"' sp=- lang=- n=0)"},
      {"surrogate pair", seg(R"({"start":1,"end":2,"text":"\ud83d\ude00!"})"), "ok: 1..2 f=- '\xF0\x9F\x98\x80!' sp=- lang=- n=0"},
      {"escaped key matches", seg(R"({"st\u0061rt":1,"end":2,"text":"t","speaker_\u0069d":"\"s\""})"),
       R"(ok: 1..2 f=- 't' sp="s" lang=- n=0)"},
      {"escaped duplicate key", seg(R"({"start":1,"end":2,"text":"a","te\u0078t":"b"})"),
       "duplicate field `text` at line 1 column 41"},
      {"escaped text in a message", seg(R"({"start":"a\"b"})"), R"(invalid type: string "a\"b", expected f64 at line 1 column 15)"},
      {"escaped map keys and raw values", doc(R"({"segments":[],"counts":{"a\u0062":1},"extra":{"k\"":["v\\",""]}})"),
       R"(ok: segs=[] ab=1 extra={"k\"":["v\\",""]} port=3002)"},
      {"array form strings", seg(R"([1,2,null,"a\nb\"",null])"), "ok: 1..2 f=- 'a\nb\"' sp=- lang=- n=0"},
      {"bad escape", seg(R"({"start":1,"end":2,"text":"a\qb"})"), "~ at line 1 column 30"},
      {"raw control character", seg("{\"start\":1,\"end\":2,\"text\":\"a\tb\"}"), "~ at line 1 column 29"},
  });
  // A string as the whole text, with and without escapes and blanks before it.
  EXPECT_EQ(read_text<std::string>(R"("a\"b")").value(), "a\"b");
  EXPECT_EQ(read_text<std::string>(" \"ab\"").value(), "ab");
  EXPECT_EQ(read_text<std::string>(R"("")").value(), "");
  // Parsed values hand their own strings over.
  auto parsed = nlohmann::ordered_json::parse(R"({"start":1,"end":2,"te\u0078t":"q\"\\"})");
  // The escaped key in the parsed value was decoded by nlohmann's parser before read_value sees
  // it.
  EXPECT_EQ(outcome(read_value<Segment>(parsed)), R"(ok: 1..2 f=- 'q"\' sp=- lang=- n=0)");
}

TEST(RecordReaderTest, LongLists) {
  // Long enough to spread the tokens over many storage blocks.
  std::vector<uint32_t> numbers;
  std::string text = "[";
  for (uint32_t i = 0; i < 50'000; ++i) {
    numbers.push_back(i * 7);
    if (i > 0) text += ',';
    text += std::to_string(i * 7);
  }
  text += "]";
  EXPECT_EQ(read_text<std::vector<uint32_t>>(text).value(), numbers);
  // Three elements: the long list, an empty list, then the long list again.
  std::string nested_lists = "[" + text + ",[]," + text + "]";
  auto lists = read_text<std::vector<std::vector<uint32_t>>>(nested_lists);
  ASSERT_TRUE(lists.ok()) << lists.error().message();
  EXPECT_EQ(lists->size(), 3u);
  EXPECT_EQ(lists->at(2), numbers);
  // Lists are allocated once at their final size, unless a short text asks for
  // far more memory than it spans.
  Cursor c = Cursor::for_text(text);
  // Before anything is read, the cursor gives the list's element count, 50,000, as the hint for
  // 4-byte elements. For 1024-byte elements it gives 0, since 50,000 × 1024 bytes is far beyond
  // the text's length.
  EXPECT_EQ(c.reserve_hint(sizeof(uint32_t)), numbers.size());
  EXPECT_EQ(c.reserve_hint(1024), 0u);
  // Turning the closing bracket into a comma appends one string element. The error column,
  // text.size() - 1, is that string's closing quote.
  text.back() = ',';
  text += "\"x\"]";
  EXPECT_EQ(read_text<std::vector<uint32_t>>(text).error().message(),
            fmt::format("invalid type: string \"x\", expected u32 at line 1 column {}", text.size() - 1));
}

// A string, number or token of any size is quoted as its first 60 and last 40
// bytes around the count of those left out; short ones are quoted whole (the
// cases above).
TEST(RecordReaderTest, LongTextsAreQuotedAsExcerpts) {
  const std::string mib(1 << 20, 'a');
  const auto left_out = [](std::size_t n) { return fmt::format("[... {} bytes ...]", n); };
  const auto a = [](std::size_t n) { return std::string(n, 'a'); };
  // Two-byte characters after one byte: the head is cut back to a character's start.
  std::string accents = "x";
  for (int i = 0; i < 1000; ++i) accents += "\xC3\xA9";
  std::string accents_head = "x", accents_tail;
  for (int i = 0; i < 29; ++i) accents_head += "\xC3\xA9";
  for (int i = 0; i < 20; ++i) accents_tail += "\xC3\xA9";
  // 300 digits: the head is "1" and 59 zeros, the tail 40 zeros, and 200 are left out. The column,
  // 322, is the 22-character prefix plus the 300 digits.
  const std::string digits = "1" + std::string(299, '0');
  // The quoted token is measured after escaping. The opening quote, the MiB of 'a' and the 8-byte
  // "<U+0001>" form the token. Its first 60 bytes are the quote and 59 a's, its last 40 are 32 a's
  // and the escape, and the rest is counted as left out.
  check({
      {"syntax error in a long string", doc(R"({"segments":[{"start":1,"end":2,"text":")" + mib + "\x01\"}]}"),
       "~; last read: '\"" + a(59) + left_out(1 + mib.size() + 8 - 100) + a(32) + "<U+0001>' at line 1 column " +
           std::to_string(41 + mib.size())},
      {"syntax error in a long key", doc("{\"" + mib + "\x01\":1}"),
       "~; last read: '\"" + a(59) + left_out(1 + mib.size() + 8 - 100) + a(32) +
           "<U+0001>'; expected string literal at line 1 column " + std::to_string(3 + mib.size())},
      {"number too large for a double", doc(R"({"segments":[],"port":)" + std::string(mib.size(), '9') + "}"),
       "number overflow parsing '" + std::string(60, '9') + left_out(mib.size() - 100) + std::string(40, '9') +
           "' at line 1 column " + std::to_string(22 + mib.size())},
      {"wrong kind of a long string", seg(R"({"start":")" + accents + R"("})"),
       "invalid type: string \"" + accents_head + left_out(accents.size() - 59 - 40) + accents_tail +
           "\", expected f64 at line 1 column " + std::to_string(11 + accents.size())},
      {"integer of 300 digits", doc(R"({"segments":[],"port":)" + digits + "}"),
       "invalid value: integer `1" + std::string(59, '0') + left_out(200) + std::string(40, '0') +
           "`, expected u32 at line 1 column 322"},
      {"long unknown variant", doc(R"({"segments":[],"mood":")" + mib + R"("})"),
       "unknown variant `" + a(60) + left_out(mib.size() - 100) + a(40) +
           "`, expected `happy` or `calm` at line 1 column " + std::to_string(24 + mib.size())},
      {"long string in a parsed value",
       [&] { return outcome(read_value<Segment>(nlohmann::ordered_json{{"start", mib}})); },
       "invalid type: string \"" + a(60) + left_out(mib.size() - 100) + a(40) + "\", expected f64"},
  });
}

// Text of the document that a message quotes ends between characters, and
// its control characters are escaped, so that a message is one line of UTF-8.
TEST(RecordReaderTest, QuotedTextsEndBetweenCharactersAndEscapeControls) {
  const std::string mib(1 << 20, 'a');
  const auto left_out = [](std::size_t n) { return fmt::format("[... {} bytes ...]", n); };
  check({
      {"literal stopped inside a character", doc("tru\xE2\x82\xAC"),
       "~; last read: 'tru' at line 1 column 4"},
      {"number stopped inside a character", doc("-\xE2\x82\xAC"), "~; last read: '-' at line 1 column 2"},
      {"string cut inside a character by the end of the text", seg("{\"text\":\"ab\xE2\x82"),
       "~; last read: '\"ab' at line 1 column 13"},
      {"long string cut inside a character", seg("{\"text\":\"" + mib + "\xF0\x9F\x98"),
       "~; last read: '\"" + std::string(59, 'a') + left_out(1 + mib.size() - 100) + std::string(40, 'a') +
           "' at line 1 column " + std::to_string(12 + mib.size())},
      {"control characters and a stray byte in a token", seg("{\"text\":\"\xC2\x9B" "31m\x7F\xFF\"}"),
       "~; last read: '\"\\u{9b}31m\\u{7f}\xEF\xBF\xBD' at line 1 column 16"},
      {"unknown variant with control characters", doc(R"({"segments":[],"mood":"\u001b[31m\n"})"),
       R"(unknown variant `\u{1b}[31m\n`, expected `happy` or `calm` at line 1 column 36)"},
  });
}

TEST(RecordReaderTest, ParsedValue) {
  // The parsed value is captured by value, so each case owns its own copy.
  auto value = [](const char* text) {
    return [v = nlohmann::ordered_json::parse(text)] { return outcome(read_value<Segment>(v)); };
  };
  // Errors from a parsed value carry no position. An array that is too long reports its actual
  // length, 9, where the text form reports trailing characters.
  check({
      {"object", value(R"({"start":1,"end":2,"text":"t"})"), "ok: 1..2 f=- 't' sp=- lang=- n=0"},
      {"no position in errors", value(R"({"start":1,"end":2})"), "missing field `text`"},
      {"wrong kind", value(R"({"start":1,"end":2,"text":["a"]})"), "invalid type: sequence, expected a string"},
      {"range", value(R"({"start":1,"end":2,"text":"t","count":-3})"), "invalid value: integer `-3`, expected u64"},
      {"array too short", value(R"([1,2])"), "invalid length 3, expected struct Segment with 7 elements"},
      {"array too long", value(R"([1,2,3,"t","s","en",4,5,6])"), "invalid length 9, expected fewer elements in array"},
      {"root of the wrong kind", value(R"("x")"), "invalid type: string \"x\", expected struct Segment"},
  });
  // Values built in code hold signed integers that are not negative.
  nlohmann::ordered_json built = {{"start", 1}, {"end", 2}, {"text", "t"}, {"count", 5}};
  // count is built from a signed 5 yet fills the u64 field, since the value is not negative.
  EXPECT_EQ(outcome(read_value<Segment>(built)), "ok: 1..2 f=- 't' sp=- lang=- n=5");
}

}  // namespace
}  // namespace orvantis::json
