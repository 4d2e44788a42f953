/*
 * Checks PostgresDb's chunk writes against a test database. store_chunk stores the chunk's columns
 * plus start and end times derived from frames and fps, and skips a second row with the same file
 * and chunk id; store_chunk_in_tx follows the caller's transaction. vector_text must give the
 * shortest text that reads back to the same float bits, and store_vector writes an embedding
 * through that text, leaving the stored value unchanged when the server refuses it. parse_vector
 * and same_bits turn the server's text back into floats and compare them bit for bit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/db/postgres_db.h"
#include "support/scoped_env.h"
#include "support/test_db.h"

namespace orvantis::db {
namespace {

using chunk::Chunk;
using chunk::ChunkType;
using Json = nlohmann::ordered_json;

constexpr float kInf = std::numeric_limits<float>::infinity();

// The numbers of a vector text such as "[0.5, -1,2.25]", as 32-bit floats.
std::vector<float> parse_vector(const std::string& text) {
  std::vector<float> out;
  // Drops the first and last characters, the brackets; for "[]" the inner text is empty and the
  // result has no elements.
  const std::string inner = text.substr(1, text.size() - 2);
  const char* p = inner.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    out.push_back(std::strtof(p, &end));
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  return out;
}

// Comparing bytes instead of using == makes a NaN equal to itself and tells 0.0 from -0.0.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class ChunkWriteTest : public ::testing::Test {
 protected:
  // Declared before db_, so DATABASE_SCHEMA is already unset when the test database is built and
  // is restored only after it is destroyed.
  testing::ScopedEnv schema_{"DATABASE_SCHEMA", std::nullopt};
  testing::TestDatabase db_;
};

TEST_F(ChunkWriteTest, InsertStoresColumnsAndDerivedTimes) {
  // Times are frame divided by fps: 30/30 gives 1 and 90/30 gives 3; at fps 0, 0/0 is NaN, 90/0 is
  // Infinity and -5/0 is -Infinity. Content comes back in the server's key order, a before b,
  // though the Json was built with b first. The metadata column is empty in every case, including
  // the one given with_metadata.
  const struct {
    const char* name;
    Chunk chunk;
    const char* want;  // chunk_type|start_frame|end_frame|start_time|end_time|text|content|fps|metadata
  } cases[] = {
      {"sentence_at_30fps",
       Chunk("v", "0", ChunkType::kSentence, 30.0, 30, 90, 1, Json{{"b", 1}, {"a", "x"}})
           .with_text_content("hello"),
       "sentence|30|90|1|3|hello|{\"a\": \"x\", \"b\": 1}|30|"},
      {"fps_zero_follows_ieee", Chunk("v", "1", ChunkType::kOcr, 0.0, 0, 90, 1, Json::object()),
       "ocr|0|90|NaN|Infinity||{}|0|"},
      {"negative_frame_at_fps_zero",
       Chunk("v", "2", ChunkType::kOcr, 0.0, -5, 0, 1, Json::array()),
       "ocr|-5|0|-Infinity|NaN||[]|0|"},
      {"moment_metadata_not_stored",
       Chunk("v", "moment_3", ChunkType::kMoment, 25.0, 25, 50, 1, Json{{"m", true}})
           .with_text_content("")
           .with_metadata(Json{{"kept", "in memory"}}),
       "moment|25|50|1|2||{\"m\": true}|25|"},
  };
  auto db = PostgresDb::from_pool(db_.pool());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db.store_chunk(c.chunk).ok());
    EXPECT_EQ(db_.scalar("SELECT concat_ws('|', chunk_type, start_frame, end_frame, start_time, "
                         "end_time, coalesce(text_content, ''), content, fps, "
                         "coalesce(metadata::text, '')) FROM chunk WHERE chunk_id = $1",
                         {pg::Param::text(c.chunk.chunk_id)}),
              c.want);
  }
  // Only chunks "1" and "2" never got text; the moment's empty text is stored as an empty string,
  // not NULL.
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM chunk WHERE text_content IS NULL"), "2");
}

TEST_F(ChunkWriteTest, ConflictingInsertIsSkippedSilently) {
  auto db = PostgresDb::from_pool(db_.pool());
  ASSERT_TRUE(db.store_chunk(Chunk("v", "0", ChunkType::kSentence, 30, 0, 30, 1, Json::object())
                                 .with_text_content("first"))
                  .ok());
  // Same file and chunk id as the first insert but a different type and frames; it still reports
  // success.
  ASSERT_TRUE(db.store_chunk(Chunk("v", "0", ChunkType::kOcr, 30, 60, 90, 1, Json::object())
                                 .with_text_content("second"))
                  .ok());
  EXPECT_EQ(db_.scalar("SELECT string_agg(text_content || '/' || chunk_type, ',') FROM chunk"),
            "first/sentence");
}

TEST_F(ChunkWriteTest, InsertInTransactionCommitsOrRollsBackWithIt) {
  auto db = PostgresDb::from_pool(db_.pool());
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    db_.exec("DELETE FROM chunk");
    auto tx = pg::Transaction::begin(db.pool());
    ASSERT_TRUE(tx.ok()) << tx.error().full();
    for (const char* id : {"0", "1"}) {
      ASSERT_TRUE(
          db.store_chunk_in_tx(Chunk("v", id, ChunkType::kSentence, 30, 0, 30, 1, Json::object()),
                               *tx)
              .ok());
    }
    // db_ reads through its own session, so rows inserted in the open transaction stay invisible
    // until commit.
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM chunk"), "0");  // not committed by the insert
    ASSERT_TRUE(commit ? tx->commit().ok() : tx->rollback().ok());
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM chunk"), commit ? "2" : "0");
  }
}

TEST_F(ChunkWriteTest, FailedInsertInTransactionLeavesRollbackToTheCaller) {
  auto db = PostgresDb::from_pool(db_.pool());
  auto tx = pg::Transaction::begin(db.pool());
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(
      db.store_chunk_in_tx(Chunk("v", "0", ChunkType::kSentence, 30, 0, 30, 1, Json::object()), *tx)
          .ok());
  // A text value holding a NUL byte; the test expects the second insert to fail while the earlier
  // insert stays pending in the transaction.
  const std::string nul_text("a\0b", 3);
  EXPECT_FALSE(db.store_chunk_in_tx(Chunk("v", "1", ChunkType::kSentence, 30, 0, 30, 1,
                                          Json::object())
                                        .with_text_content(nul_text),
                                    *tx)
                   .ok());
  // The failed insert leaves the transaction to the caller; rolling back succeeds and removes the
  // first chunk too.
  ASSERT_TRUE(tx->rollback().ok());
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM chunk"), "0");
}

// 123456789 is not a float; the nearest one is 123456792, and 123456790 is the shortest text that
// reads back to it. Plain notation is used up to 1e12 and down to 0.000001; beyond that an
// exponent appears. NaN and both infinities become null.
TEST(VectorTextTest, ShortestRoundTripForm) {
  const struct {
    std::vector<float> vector;
    const char* want;
  } cases[] = {
      {{0.5f, -1.0f, 2.25f}, "[0.5,-1.0,2.25]"},
      {{}, "[]"},
      {{0.1f}, "[0.1]"},
      {{100.0f, 0.0f, -0.0f}, "[100.0,0.0,-0.0]"},
      {{123456789.0f}, "[123456790.0]"},
      {{16777216.0f}, "[16777216.0]"},
      {{1e12f, 1e13f}, "[1000000000000.0,1e13]"},
      {{1.5e20f, 1e20f}, "[1.5e20,1e20]"},
      {{0.00001f, 0.000001f, 1.5e-7f}, "[0.00001,0.000001,1.5e-7]"},
      {{3.4028235e38f, -1e-45f}, "[3.4028235e38,-1e-45]"},
      {{std::nanf(""), kInf, -kInf, 1.0f}, "[null,null,null,1.0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(vector_text(c.vector), c.want);
}

TEST(VectorTextTest, EveryFiniteFloatReadsBackExactly) {
  // The fixed seed gives the same 200000 bit patterns on every run; non-finite ones are skipped
  // since they are written as null.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t b = bits(rng);
    float f;
    std::memcpy(&f, &b, sizeof f);
    if (!std::isfinite(f)) continue;
    const std::string text = vector_text({f});
    // c_str() + 1 skips the opening bracket; strtof stops at the closing one.
    ASSERT_TRUE(same_bits(std::strtof(text.c_str() + 1, nullptr), f)) << text;
  }
}

TEST_F(ChunkWriteTest, StoreVectorRoundTripsTheFloats) {
  auto db = PostgresDb::from_pool(db_.pool());
  ASSERT_TRUE(db.store_chunk(Chunk("v", "0", ChunkType::kSentence, 30, 0, 30, 1, Json::object())).ok());
  ASSERT_TRUE(db.store_chunk(Chunk("w", "0", ChunkType::kSentence, 30, 0, 30, 1, Json::object())).ok());
  // Includes the largest-magnitude negative float and the smallest subnormal, where any rounding
  // in the text would change the bits.
  const std::vector<float> vec = {0.1f, -3.4028235e38f, 1e-45f, 123.456f, 1e20f, 7.0f};
  const auto stored = db.store_vector("0", vec, "v");
  ASSERT_TRUE(stored.ok()) << stored.error().full();

  const auto got = parse_vector(db_.scalar("SELECT embedding::text FROM chunk WHERE file_uuid = 'v'"));
  ASSERT_EQ(got.size(), vec.size());
  for (std::size_t i = 0; i < vec.size(); ++i) EXPECT_TRUE(same_bits(got[i], vec[i])) << i;
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM chunk WHERE embedding IS NULL"), "1");  // only "w"

  // No such row: succeeds and changes nothing.
  EXPECT_TRUE(db.store_vector("9", {1.0f}, "v").ok());
  // Still only "v"'s row; the write for the missing chunk "9" touched nothing.
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM chunk WHERE embedding IS NOT NULL"), "1");
}

TEST_F(ChunkWriteTest, StoreVectorRefusedByTheServer) {
  const struct {
    const char* name;
    std::vector<float> vector;
  } cases[] = {
      {"nan", {1.0f, std::nanf("")}},
      {"infinity", {kInf}},
      {"empty", {}},
  };
  auto db = PostgresDb::from_pool(db_.pool());
  ASSERT_TRUE(db.store_chunk(Chunk("v", "0", ChunkType::kSentence, 30, 0, 30, 1, Json::object())).ok());
  // A first good value lets each refused write be checked against something already stored.
  ASSERT_TRUE(db.store_vector("0", {2.5f}, "v").ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // NaN, infinity and an empty vector are all expected to be rejected, and the row still reads
    // back as [2.5].
    EXPECT_FALSE(db.store_vector("0", c.vector, "v").ok());
    EXPECT_EQ(parse_vector(db_.scalar("SELECT embedding::text FROM chunk")),
              std::vector<float>{2.5f});
  }
}

}  // namespace
}  // namespace orvantis::db
