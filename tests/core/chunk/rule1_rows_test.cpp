/*
 * Table tests of rule1_ingest's per-row helpers, with no database. segment_from_row turns a speech
 * row's columns and data into an AsrSegment, and ocr_end_frame gives an OCR row's last frame.
 * ocr_texts_from_data picks the texts an OCR row keeps, and is_blank decides whether text holds
 * anything but white space. The two ocr_chunk_* functions turn a group's frames into a chunk's
 * frames. The tables pin edge cases such as NaN, zero fps and values at the int64 limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/chunk/rule1_ingest.h"

namespace orvantis::chunk::rule1_ingest {
namespace {

using nlohmann::ordered_json;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Rule1Rows, SpeechSegment) {
  struct Case {
    const char* name;
    std::optional<double> start_column;
    std::optional<double> end_column;
    ordered_json data;
    double fps;
    AsrSegment want;
  };
  // The end time comes from a positive, finite end column, else a numeric end_time in data, else
  // 0. A string "3" doesn't count, and text or language that aren't strings give "" and "unknown".
  // Frames are time × fps truncated and saturated at the int64 limits, and the end frame never
  // falls below the start: -1.0 s at 10 fps would be -10, held at 10.
  const std::vector<Case> cases = {
      {"positive end column wins over data", 1.0, 2.0,
       {{"text", "hi"}, {"end_time", 9.0}}, 10.0,
       {"hi", "unknown", 10, 20, 1.0, 2.0}},
      {"zero end column falls back to data", 1.0, 0.0,
       {{"text", "hi"}, {"end_time", 3.5}}, 10.0,
       {"hi", "unknown", 10, 35, 1.0, 3.5}},
      {"missing end column falls back to data integer", 1.0, std::nullopt,
       {{"end_time", 4}, {"language", "de"}}, 10.0,
       {"", "de", 10, 40, 1.0, 4.0}},
      {"not-a-number end column falls back to data", 1.0, kNaN,
       {{"end_time", 2.25}}, 4.0,
       {"", "unknown", 4, 9, 1.0, 2.25}},
      {"negative data end is used, end frame is the start frame", 1.0, -5.0,
       {{"end_time", -1.0}}, 10.0,
       {"", "unknown", 10, 10, 1.0, -1.0}},
      {"no end anywhere gives zero", 1.5, std::nullopt,
       {{"end_time", "3"}, {"text", 7}, {"language", nullptr}}, 10.0,
       {"", "unknown", 15, 15, 1.5, 0.0}},
      {"missing start and data that is not an object", std::nullopt, std::nullopt,
       ordered_json(), 25.0,
       {"", "unknown", 0, 0, 0.0, 0.0}},
      {"frames are truncated", 0.99, 1.99, {{"text", " x "}}, 1.0,
       {" x ", "unknown", 0, 1, 0.99, 1.99}},
      {"huge times saturate", 1e300, 1e300, ordered_json::object(), 30.0,
       {"", "unknown", kMax, kMax, 1e300, 1e300}},
      {"zero frame rate", 3.0, 4.0, ordered_json::object(), 0.0,
       {"", "unknown", 0, 0, 3.0, 4.0}},
  };
  for (const Case& c : cases) {
    // Fields are compared one by one, so a failure names the field that differs.
    const AsrSegment got = segment_from_row(c.start_column, c.end_column, c.data, c.fps);
    EXPECT_EQ(got.text, c.want.text) << c.name;
    EXPECT_EQ(got.language, c.want.language) << c.name;
    EXPECT_EQ(got.start_frame, c.want.start_frame) << c.name;
    EXPECT_EQ(got.end_frame, c.want.end_frame) << c.name;
    EXPECT_EQ(got.start_time, c.want.start_time) << c.name;
    EXPECT_EQ(got.end_time, c.want.end_time) << c.name;
  }
}

TEST(Rule1Rows, OcrEndFrame) {
  struct Case {
    const char* name;
    std::int64_t start;
    std::optional<double> end_column;
    double fps;
    std::int64_t want;
  };
  // A positive, finite end gives end × fps truncated, so 1.99 s at 10 fps is 19. Any other end
  // covers only the frame after start, held at kMax. 1e308 s at 1e10 fps overflows to infinity and
  // saturates, and fps 0 gives 0.
  const std::vector<Case> cases = {
      {"end time times fps, truncated", 10, 1.99, 10.0, 19},
      {"missing end covers the next frame", 10, std::nullopt, 10.0, 11},
      {"zero end covers the next frame", 10, 0.0, 10.0, 11},
      {"negative end covers the next frame", 10, -3.0, 10.0, 11},
      {"not-a-number end covers the next frame", 10, kNaN, 10.0, 11},
      {"next frame stays in range", kMax, std::nullopt, 10.0, kMax},
      {"absurd end saturates", 0, 1e308, 1e10, kMax},
      {"zero frame rate", 10, 5.0, 0.0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ocr_end_frame(c.start, c.end_column, c.fps), c.want) << c.name;
  }
}

TEST(Rule1Rows, OcrTexts) {
  struct Case {
    const char* name;
    ordered_json data;
    std::vector<std::string> want;
  };
  // An object element needs a string text and a numeric confidence strictly above 0.2, so 0.2
  // itself is dropped and integer 1 is kept. Bare strings are kept as they are, empty and repeated
  // ones too, in array order. Data that isn't an object with a texts array gives nothing.
  const std::vector<Case> cases = {
      {"confidence must be above 0.2",
       {{"texts",
         {{{"text", "at"}, {"confidence", 0.2}},
          {{"text", "above"}, {"confidence", 0.21}},
          {{"text", "one"}, {"confidence", 1}},
          {{"text", "negative"}, {"confidence", -1}}}}},
       {"above", "one"}},
      {"confidence missing or not a number is dropped",
       {{"texts",
         {{{"text", "none"}},
          {{"text", "string"}, {"confidence", "0.9"}},
          {{"text", "null"}, {"confidence", nullptr}}}}},
       {}},
      {"bare strings kept without test, in order",
       {{"texts", {"first", {{"text", "x"}, {"confidence", 0.9}}, "", "first"}}},
       {"first", "x", "", "first"}},
      {"other elements dropped",
       {{"texts",
         {1, nullptr, ordered_json::array({"a"}), {{"text", 5}, {"confidence", 0.9}}}}},
       {}},
      {"texts not an array", {{"texts", "just text"}}, {}},
      {"data not an object", ordered_json::array({"texts"}), {}},
      {"data null", ordered_json(), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ocr_texts_from_data(c.data), c.want) << c.name;
  }
}

TEST(Rule1Rows, BlankText) {
  struct Case {
    const char* name;
    std::string text;
    bool blank;
  };
  // Blank means empty or only white space, Unicode white space included, decoded from valid UTF-8.
  // The zero width space doesn't count, and any invalid, truncated or overlong sequence makes the
  // text non-blank.
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"ascii white space", " \t\n\r\v\f", true},
      {"unicode white space", "\u00a0\u3000\u2003\u2028\u0085\u1680\u202f", true},
      {"zero width space is not white space", "\u200b", false},
      {"text between blanks", " \u3000a ", false},
      {"invalid byte", " \xff ", false},
      {"truncated sequence", "\xe3\x80", false},
      {"overlong blank", "\xc0\xa0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_blank(c.text), c.blank) << c.name;
  }
}

TEST(Rule1Rows, OcrChunkFrames) {
  struct Case {
    const char* name;
    std::int64_t start;
    std::int64_t end;
    double fps;
    std::int64_t want_start;
    std::int64_t want_end;
  };
  // The end is one past the group's last frame: 104 gives 105, and at 29.97 fps the result is
  // still expected to come back as 105 rather than 104. The expected start for kMax - 1 is kMax,
  // since kMax - 1 as a double is 2^63, past the range.
  const std::vector<Case> cases = {
      {"end is one past the last frame", 100, 104, 30.0, 100, 105},
      {"fractional frame rate rounds back", 100, 104, 29.97, 100, 105},
      {"zero frame rate gives zero", 100, 104, 0.0, 0, 0},
      {"top of the range", kMax - 1, kMax, 1.0, kMax, kMax},
      {"bottom of the range", kMin, kMin, 1.0, kMin, kMin},
  };
  for (const Case& c : cases) {
    const OcrGroup group{c.start, c.end, "t"};
    EXPECT_EQ(ocr_chunk_start_frame(group, c.fps), c.want_start) << c.name;
    EXPECT_EQ(ocr_chunk_end_frame(group, c.fps), c.want_end) << c.name;
  }
}

}  // namespace
}  // namespace orvantis::chunk::rule1_ingest
