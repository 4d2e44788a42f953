// Rule 3's pure parts: summary similarity, the choice of key frames and the
// forming of windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/chunk/rule3_moment.h"
#include "support/log_capture.h"

namespace orvantis::chunk::rule3_moment {
namespace {

using ::orvantis::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks Rule 3's pure helpers through tables of cases. summary_similarity compares two summaries
// as sets of words. select_key_frames picks at most two key-frame traces for a window and works
// out the window's frame bounds. window_frames turns an interval in seconds and a frame rate into
// a frame count. group_into_windows sorts traces into windows by their start frame. kLastFrame is
// the largest int64 frame, the point where window bounds stop growing.
constexpr std::int64_t kLastFrame = std::numeric_limits<std::int64_t>::max();

// Builds a trace with start frame 0 and the third member empty. Only the id, key frame and summary
// vary, since select_key_frames is checked on those alone.
TraceProfileLite profile(std::int64_t id, std::optional<std::string> key_frame,
                         std::optional<std::string> summary) {
  return TraceProfileLite{id, 0, std::nullopt, std::move(key_frame), std::move(summary)};
}

TEST(Rule3Similarity, IsTheJaccardIndexOfTheWordSets) {
  struct Case {
    const char* name;
    std::optional<std::string> a, b;
    double want;
  };
  // Words split on any white space, including ideographic and no-break spaces, and repeats
  // collapse. So "a  red\tcar a" is the set {a, red, car}. For "a red car" against "a blue car", 2
  // words are shared out of 4 in the union, giving 0.5. An absent or empty side gives 0.
  const Case cases[] = {
      {"half_shared", "a red car", "a blue car", 0.5},
      {"nothing_shared", "a red car", "green truck", 0.0},
      {"same_words", "car red a", "a  red\tcar a", 1.0},
      {"case_matters", "Car", "car", 0.0},
      {"unicode_spaces_split", "a\u3000b\u00a0c", "a b c", 1.0},
      {"no_break_space_inside_word_of_other", "a\u00a0b", "a b", 1.0},
      {"one_absent", std::nullopt, "a", 0.0},
      {"one_empty", "", "a", 0.0},
      {"white_space_only", " \n", "\t", 0.0},
      {"one_third", "a b", "b c", 1.0 / 3.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(summary_similarity(c.a, c.b), c.want) << c.name;
  }
}

TEST(Rule3SelectKeyFrames, KeepsASecondFrameOnlyWhenItDiffers) {
  struct Case {
    const char* name;
    std::vector<TraceProfileLite> profiles;
    std::vector<std::int64_t> want_traces;
    std::string want_text;
  };
  // A candidate is a trace whose key frame is present, even if it is empty. A second candidate is
  // kept only when its similarity to the first is below 0.5. In least_similar_wins, against "a b c
  // d", trace 2 scores 3/4, trace 3 scores 1/5 and trace 4 scores 2/4, so trace 3 joins. The text
  // joins the kept summaries with a space and skips absent ones, but an empty one still adds its
  // part.
  const Case cases[] = {
      {"no_key_frames", {profile(1, std::nullopt, "a"), profile(2, std::nullopt, "b")}, {}, ""},
      {"one_candidate", {profile(1, std::nullopt, "x"), profile(2, "k2", "only")}, {2}, "only"},
      {"tie_at_half_keeps_first", {profile(1, "k1", "a red car"), profile(2, "k2", "a blue car")}, {1}, "a red car"},
      {"different_keeps_both", {profile(1, "k1", "a red car"), profile(2, "k2", "green truck")}, {1, 2},
       "a red car green truck"},
      {"least_similar_wins",
       {profile(1, "k1", "a b c d"), profile(2, "k2", "a b c"), profile(3, "k3", "a x"), profile(4, "k4", "a b")},
       {1, 3}, "a b c d a x"},
      {"earliest_among_equals",
       {profile(1, "k1", "a"), profile(2, "k2", "b"), profile(3, "k3", "c")}, {1, 2}, "a b"},
      {"no_summaries_take_first_two", {profile(1, "k1", std::nullopt), profile(2, "k2", std::nullopt),
                                       profile(3, "k3", std::nullopt)}, {1, 2}, ""},
      {"empty_key_frame_is_a_candidate", {profile(1, "", "s"), profile(2, "k2", "t")}, {1, 2}, "s t"},
      {"empty_summary_adds_empty_part", {profile(1, "k1", ""), profile(2, "k2", "t")}, {1, 2}, " t"},
      {"only_second_has_summary", {profile(1, "k1", std::nullopt), profile(2, "k2", "t")}, {1, 2}, "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Index 3 with 300 frames per window gives a start of 3*300 = 900 and an end of 1200, whatever
    // the profiles hold.
    MomentWindow w = select_key_frames(3, c.profiles, 300);
    EXPECT_EQ(w.window_index, 3u);
    EXPECT_EQ(w.start_frame, 900);
    EXPECT_EQ(w.end_frame, 1200);
    std::vector<std::int64_t> ids;
    for (const TraceInfo& t : w.traces) ids.push_back(t.trace_id);
    EXPECT_EQ(ids, c.want_traces);
    EXPECT_EQ(w.text, c.want_text);
  }
}

TEST(Rule3SelectKeyFrames, AWindowNeverEndsBeforeItStarts) {
  struct Case {
    const char* name;
    std::uint64_t index;
    std::int64_t frames;
    std::int64_t want_start, want_end;
  };
  // The start is index times length and the end is start plus length, each held at kLastFrame
  // instead of overflowing. For example, index kLastFrame/300 starts at (kLastFrame/300)*300, and
  // its end, which would pass the limit, is kLastFrame. A negative length gives 0 to 0 here.
  const Case cases[] = {
      {"ordinary", 3, 300, 900, 1200},
      {"last whole window", kLastFrame / 300 - 1, 300, (kLastFrame / 300 - 1) * 300, (kLastFrame / 300) * 300},
      {"window past the last frame", kLastFrame / 300, 300, (kLastFrame / 300) * 300, kLastFrame},
      {"window of the largest length", 1, kLastFrame, kLastFrame, kLastFrame},
      {"first window of the largest length", 0, kLastFrame, 0, kLastFrame},
      {"index no start frame reaches", std::numeric_limits<std::uint64_t>::max(), 2, kLastFrame, kLastFrame},
      {"length below one frame", 3, -5, 0, 0},
  };
  for (const Case& c : cases) {
    MomentWindow w = select_key_frames(c.index, {profile(1, "k", "s")}, c.frames);
    EXPECT_EQ(w.start_frame, c.want_start) << c.name;
    EXPECT_EQ(w.end_frame, c.want_end) << c.name;
    EXPECT_GE(w.end_frame, w.start_frame) << c.name;
  }
}

TEST(Rule3Windows, LengthsAndIndices) {
  // The count is interval times fps, truncated: 10*29.97 = 299.7 gives 299, and 0.01*30 = 0.3
  // gives 0. NaN gives 0, and a product too large for int64 gives its maximum.
  EXPECT_EQ(window_frames(10.0, 30.0), 300);
  EXPECT_EQ(window_frames(10.0, 29.97), 299);
  EXPECT_EQ(window_frames(0.01, 30.0), 0);
  EXPECT_EQ(window_frames(std::nan(""), 30.0), 0);
  EXPECT_EQ(window_frames(1e300, 30.0), std::numeric_limits<std::int64_t>::max());

  // With 300-frame windows, start frames 299 and 0 fall in window 0 (299/300 = 0) and 300 falls in
  // window 1. Trace 3 has no start frame and is left out. Within a window the input order stays,
  // so trace 1 comes before trace 4.
  std::vector<TraceProfileLite> profiles = {
      {1, 299, {}, "a", {}}, {2, 300, {}, "b", {}}, {3, std::nullopt, {}, "c", {}}, {4, 0, {}, "d", {}}};
  auto map = group_into_windows(profiles, 300, 10, 30);
  ASSERT_TRUE(map.ok()) << map.error().message();
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at(0).size(), 2u);
  EXPECT_EQ(map->at(0)[0].trace_id, 1);
  EXPECT_EQ(map->at(0)[1].trace_id, 4);
  EXPECT_EQ(map->at(1).at(0).trace_id, 2);

  // A window shorter than a frame cannot hold traces that have start frames...
  auto zero = group_into_windows(profiles, 0, 10, 0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(),
            "Cannot form moment windows of 0 frames (interval 10s at 0 fps): a window must span at least one frame");
  // A negative length from a negative interval is refused as well.
  EXPECT_FALSE(group_into_windows(profiles, -5, -0.5, 10).ok());
  // ...but is no problem when there is nothing to place.
  auto none = group_into_windows({{5, std::nullopt, {}, "k", {}}}, 0, 10, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // An interval and a frame rate must each be positive, whatever their product.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  // The interval and the frame rate are checked one by one, so two negatives whose product is
  // positive still fail, as do NaN and minus zero.
  struct Refused {
    const char* name;
    double interval;
    double fps;
  } refused[] = {
      {"both negative", -10, -25},
      {"negative infinities", -inf, -inf},
      {"negative fps", 10, -25},
      {"zero interval", 0, 30},
      {"nan interval", nan, 30},
      {"nan fps", 10, nan},
      {"minus zero fps", 10, -0.0},
  };
  for (const Refused& r : refused) {
    auto grouped = group_into_windows(profiles, window_frames(r.interval, r.fps), r.interval, r.fps);
    ASSERT_FALSE(grouped.ok()) << r.name;
    EXPECT_THAT(grouped.error().message(), HasSubstr("a window must span at least one frame")) << r.name;
  }
  // -10 * -25 = 250, a valid count of frames, yet the call is still refused because each factor is
  // negative.
  EXPECT_EQ(group_into_windows(profiles, 250, -10, -25).error().message(),
            "Cannot form moment windows of 250 frames (interval -10s at -25 fps): a window must span at least "
            "one frame");

  // A trace before the video is left out with a warning.
  LogCapture logs;
  auto negative = group_into_windows({{7, -1, {}, "k", {}}, {8, 5, {}, "k", {}}}, 300, 10, 30);
  ASSERT_TRUE(negative.ok());
  ASSERT_EQ(negative->size(), 1u);
  EXPECT_EQ(negative->at(0).at(0).trace_id, 8);
  EXPECT_THAT(logs.matching(" WARN "),
              ElementsAre(HasSubstr("[Rule3-Moment] Trace 7 starts at frame -1, before the video; left out")));
}

}  // namespace
}  // namespace orvantis::chunk::rule3_moment
