/*
 * Checks the Chunk record and ChunkType. The constructor derives frame_count from the two frame
 * arguments and leaves the text, metadata and embedding empty. The with_* builders chain, and a
 * later call replaces an earlier value. Each ChunkType has a stored text and an integer value
 * equal to its place in the list below.
 */
#include "core/chunk/types.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvantis::chunk {
namespace {

using Json = nlohmann::ordered_json;

TEST(ChunkTest, NewRecordHasFrameCountAndNothingElse) {
  // frame_count is the end frame minus the start frame: 25 - 10 = 15.
  const Chunk c("vid", "0", ChunkType::kSentence, 30.0, 10, 25, 7, Json{{"k", 1}});
  EXPECT_EQ(c.frame_count, 15);
  EXPECT_EQ(c.video_id, 7);
  EXPECT_FALSE(c.text_content.has_value());
  EXPECT_FALSE(c.metadata.has_value());
  EXPECT_TRUE(c.embedding.empty());
  EXPECT_EQ(c.content, (Json{{"k", 1}}));
}

TEST(ChunkTest, FrameCountOfExtremeFramesDoesNotOverflow) {
  const Chunk c("vid", "0", ChunkType::kOcr, 30.0, std::numeric_limits<std::int64_t>::min(),
                std::numeric_limits<std::int64_t>::max(), 1, Json::object());
  EXPECT_EQ(c.frame_count, -1);  // wrapped into 32 bits, no undefined behaviour
}

TEST(ChunkTest, BuildersKeepTheLastValue) {
  Chunk c = Chunk("vid", "moment_1", ChunkType::kMoment, 25.0, 0, 50, 1, Json::object())
                .with_text_content("first")
                .with_metadata(Json{{"a", 1}})
                .with_text_content("second")
                .with_metadata(Json{{"b", 2}});
  EXPECT_EQ(c.text_content, "second");
  EXPECT_EQ(c.metadata, (Json{{"b", 2}}));
}

TEST(ChunkTypeTest, StoredTexts) {
  const struct {
    ChunkType type;
    const char* text;
  } cases[] = {
      {ChunkType::kTime, "time"},   {ChunkType::kSentence, "sentence"},
      {ChunkType::kCut, "cut"},     {ChunkType::kTrace, "trace"},
      {ChunkType::kStory, "story"}, {ChunkType::kRelationship, "relationship"},
      {ChunkType::kOcr, "ocr"},     {ChunkType::kMoment, "moment"},
  };
  int position = 0;
  // The values must run from 0 up in exactly this order, so reordering the enum would fail here.
  for (const auto& c : cases) {
    EXPECT_EQ(c.type.as_str(), c.text);
    EXPECT_EQ(static_cast<int>(c.type), position++) << c.text;
  }
}

}  // namespace
}  // namespace orvantis::chunk
