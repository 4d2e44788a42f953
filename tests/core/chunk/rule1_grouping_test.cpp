/*
 * Tests group_ocr_frames, which turns an OcrTextMap of frame spans with texts into OcrGroups, each
 * holding a first frame, a last frame and a joined text. A fixed table covers gaps, repeats, empty
 * texts, reversed spans and spans at the int64 limits. A random test then compares the function
 * with naive_groups, a frame-by-frame model of the same grouping. Both sides get their input
 * through map_of, so they see the same rows in the same order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/chunk/rule1_ingest.h"

namespace orvantis::chunk::rule1_ingest {
namespace {

// One span for the map: inclusive frames start..end, each of them carrying all of texts.
struct Row {
  std::int64_t start;
  std::int64_t end;
  std::vector<std::string> texts;
};

// Rows are added in the order given, which the "same start frame" case depends on.
OcrTextMap map_of(const std::vector<Row>& rows) {
  OcrTextMap map;
  for (const Row& r : rows) map.add(r.start, r.end, r.texts);
  return map;
}

// The grouping done literally: every covered frame entered one by one, each
// frame's list cleared of repeats, then the frames walked in order.
std::vector<OcrGroup> naive_groups(const std::vector<Row>& rows) {
  std::map<std::int64_t, std::vector<std::string>> frames;
  for (const Row& r : rows) {
    // Reversed spans are skipped, matching the table's expectation that the real function adds
    // nothing for them.
    if (r.start > r.end) continue;
    // Walks every covered frame, so it only suits the small random spans; the table's spans over
    // the whole int64 range are left to group_ocr_frames alone.
    for (std::int64_t f = r.start; f <= r.end; ++f) {
      auto& list = frames[f];
      // std::map keeps the frames sorted, and rows are read in input order, so texts that share a
      // frame stay in reading order.
      list.insert(list.end(), r.texts.begin(), r.texts.end());
    }
  }
  auto dedupe = [](const std::vector<std::string>& in) {
    std::vector<std::string> out;
    for (const auto& t : in)
      if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    return out;
  };
  std::vector<OcrGroup> groups;
  std::int64_t start = 0, last = 0;
  std::vector<std::string> texts;
  auto close = [&] {
    // A group whose frames carried no texts gives no OcrGroup, yet those frames still moved last
    // forward.
    if (texts.empty()) return;
    std::string joined;
    for (const auto& t : dedupe(texts)) joined += t + " ";
    // texts is non-empty here, so joined ends in a separator to drop. Empty strings still add a
    // separator: "", " " and "a" join into three spaces followed by a.
    joined.pop_back();
    groups.push_back({start, last, joined});
  };
  bool open = false;
  for (auto& [f, list] : frames) {
    list = dedupe(list);
    if (!open) {
      open = true;
      start = f;
      texts = list;
    } else if (f - last >= 6) {
      close();
      start = f;
      texts = list;
    } else {
      texts.insert(texts.end(), list.begin(), list.end());
    }
    // last moves on even for frames whose list is empty, which is how text-less spans bridge a gap
    // and stretch a group's end.
    last = f;
  }
  if (open) close();
  return groups;
}

TEST(Rule1Grouping, Cases) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<OcrGroup> want;
  };
  const std::vector<Case> cases = {
      {"empty map", {}, {}},
      {"gap of five joins, gap of six splits",
       {{10, 10, {"a"}}, {15, 15, {"b"}}, {21, 21, {"c"}}},
       {{10, 15, "a b"}, {21, 21, "c"}}},
      {"repeated text kept once at first position",
       {{0, 2, {"x", "y"}}, {1, 3, {"y", "z", "x"}}},
       {{0, 3, "x y z"}}},
      {"frames without texts still bridge and extend a group",
       {{0, 0, {"a"}}, {4, 9, {}}, {14, 14, {"b"}}},
       {{0, 14, "a b"}}},
      {"group of frames without texts gives nothing",
       {{0, 1, {}}, {100, 100, {"late"}}},
       {{100, 100, "late"}}},
      {"start after end adds nothing", {{5, 4, {"gone"}}}, {}},
      {"empty and blank texts are kept in the join",
       {{0, 0, {"", " "}}, {1, 1, {"a"}}},
       {{0, 1, "   a"}}},
      {"same start frame keeps the order rows were read",
       {{3, 3, {"second-row"}}, {0, 0, {"first"}}, {3, 5, {"third-row"}}},
       {{0, 5, "first second-row third-row"}}},
      {"span nested in a longer one",
       {{0, 100, {"outer"}}, {50, 60, {"inner"}}, {107, 107, {"apart"}}},
       {{0, 100, "outer inner"}, {107, 107, "apart"}}},
      {"spans at the ends of the frame range",
       {{kMin, kMin + 1, {"low"}}, {kMax - 1, kMax, {"high"}}},
       {{kMin, kMin + 1, "low"}, {kMax - 1, kMax, "high"}}},
      {"one span over the whole frame range",
       {{kMin, kMax, {"all"}}, {0, 0, {"zero"}}},
       {{kMin, kMax, "all zero"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(group_ocr_frames(map_of(c.rows)), c.want) << c.name;
  }
}

TEST(Rule1Grouping, MatchesFrameByFrameWalkOnRandomInput) {
  // A fixed seed keeps the 3000 rounds the same on every run.
  std::mt19937_64 rng(20240611);
  // The pool mixes a text containing a space, empty and blank strings and a non-ASCII one, so
  // repeats and separators inside texts get exercised.
  const std::vector<std::string> pool = {"a", "b", "c", "a b", "", " ", "\u00e9"};
  for (int round = 0; round < 3000; ++round) {
    std::vector<Row> rows(rng() % 8);
    for (Row& r : rows) {
      // Starts fall in -5..34 and ends run from start - 2 to start + 9, so some spans are reversed
      // while every range stays small enough for naive_groups to walk.
      r.start = static_cast<std::int64_t>(rng() % 40) - 5;
      r.end = r.start + static_cast<std::int64_t>(rng() % 12) - 2;
      r.texts.resize(rng() % 4);
      for (auto& t : r.texts) t = pool[rng() % pool.size()];
    }
    // ASSERT stops at the first round that differs and prints its number.
    ASSERT_EQ(group_ocr_frames(map_of(rows)), naive_groups(rows)) << "round " << round;
  }
}

}  // namespace
}  // namespace orvantis::chunk::rule1_ingest
