/*
 * Runs execute_rule1 against a test PostgreSQL database. Each test inserts a videos row and
 * pre_chunks rows, runs the rule for one file_uuid, and reads the chunk table back. The Rule1Test
 * fixture owns the TestDatabase and builds PostgresDb handles from its pool, so the rule and the
 * checks see the same data. The cases cover how speech and OCR rows become numbered sentence and
 * ocr chunks, what is stored besides frames, when existing chunks are replaced, and that a failed
 * insert or a missing video leaves the table unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/chunk/rule1_ingest.h"
#include "core/db/postgres_db.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "support/test_db.h"

namespace orvantis::chunk::rule1_ingest {
namespace {

using nlohmann::ordered_json;
using ::orvantis::testing::LogCapture;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// One `pre_chunks` row. Speech rows are written as store-ASRX writes them:
// start frame from the start time, the end time only in the data unless a
// test sets the column.
struct PreChunk {
  std::string processor;
  std::int64_t start_frame;
  // Both times go to nullable columns; nullopt writes NULL.
  std::optional<double> start_time;
  std::optional<double> end_time;
  ordered_json data;
};

// start_frame is start × 100 cut by the cast, whatever fps the test runs with. The expected chunk
// frames instead follow start time × the run's fps: 2.04 s at 10 fps gives frame 20.
PreChunk asrx(double start, ordered_json data, std::optional<double> end_column = std::nullopt) {
  return {"asrx", static_cast<std::int64_t>(start * 100), start, end_column, std::move(data)};
}
// OCR rows carry their texts under "texts" in data and have no start time.
PreChunk ocr(std::int64_t start_frame, std::optional<double> end_time, ordered_json texts) {
  return {"ocr", start_frame, std::nullopt, end_time, {{"texts", std::move(texts)}}};
}

struct StoredChunk {
  std::string chunk_id;
  std::string chunk_type;
  std::int64_t start_frame;
  std::int64_t end_frame;
  std::string text;
  bool operator==(const StoredChunk&) const = default;
};

// Lets gtest print a mismatched chunk as its id, type, frames and text.
std::ostream& operator<<(std::ostream& os, const StoredChunk& c) {
  return os << "{" << c.chunk_id << " " << c.chunk_type << " " << c.start_frame << ".."
            << c.end_frame << " \"" << c.text << "\"}";
}

class Rule1Test : public ::testing::Test {
 protected:
  // Built from the fixture's pool, so the rule writes to the same database the checks read.
  db::PostgresDb store() { return db::PostgresDb::from_pool(tdb_.pool()); }

  void add_video(const std::string& uuid) {
    // The videos row always says 30 fps. execute_rule1 takes its rate as an argument, and the
    // expectations follow that argument.
    tdb_.exec("INSERT INTO videos (file_uuid, file_path, file_name, fps) VALUES ($1, 'p', 'n', 30)",
              {pg::Param::text(uuid)});
  }
  void add_pre_chunk(const std::string& uuid, const PreChunk& row) {
    tdb_.exec(
        "INSERT INTO pre_chunks (file_uuid, processor_type, start_frame, start_time, end_time, "
        "data) VALUES ($1, $2, $3, $4, $5, $6)",
        {pg::Param::text(uuid), pg::Param::text(row.processor), pg::Param::int8(row.start_frame),
         pg::Param::optional(row.start_time, pg::Param::float8, pg::oid::kFloat8),
         pg::Param::optional(row.end_time, pg::Param::float8, pg::oid::kFloat8),
         pg::Param::jsonb(row.data)});
  }
  void add_chunk(const std::string& uuid, const std::string& chunk_id, const std::string& type,
                 const std::string& text) {
    // Frames are fixed at 0..1; the tests that use this only look at ids and types.
    tdb_.exec(
        "INSERT INTO chunk (file_uuid, chunk_id, chunk_type, start_frame, end_frame, "
        "text_content) VALUES ($1, $2, $3, 0, 1, $4)",
        {pg::Param::text(uuid), pg::Param::text(chunk_id), pg::Param::text(type),
         pg::Param::text(text)});
  }
  std::vector<StoredChunk> chunks(const std::string& uuid) {
    std::vector<StoredChunk> out;
    // Each expected list is written in this id order.
    pg::Rows rows = tdb_.exec(
        "SELECT chunk_id, chunk_type, start_frame, end_frame, text_content FROM chunk "
        "WHERE file_uuid = $1 ORDER BY id",
        {pg::Param::text(uuid)});
    // The columns read here are dereferenced without a check, so every chunk checked must have
    // them set.
    for (const pg::Row row : rows) {
      out.push_back({*row.get<std::string>(0), *row.get<std::string>(1),
                     *row.get<std::int64_t>(2), *row.get<std::int64_t>(3),
                     *row.get<std::string>(4)});
    }
    return out;
  }

  testing::TestDatabase tdb_;
};

TEST_F(Rule1Test, BuildsSentenceAndOcrChunks) {
  struct Case {
    const char* name;
    double fps;
    std::vector<PreChunk> rows;
    std::vector<StoredChunk> want;
  };
  // At 10 fps, "hello" ends at 1.26 s, which is 12.6 frames, stored as 13. The blank segment is
  // dropped before it takes an id. "world" uses its end column 3.0 over data's 9.0, giving 20..30.
  // The OCR row at 100 has no end, so it covers 100..101 and keeps both "SALE" texts but not "low"
  // at confidence 0.2. The row at 105 ends at 108, four frames on, so the two group into 100..108,
  // stored one past as 109 with the text deduped to "SALE 50%". The rows at 200 (no texts) and 300
  // (blank) give no chunk, and 400..405 is stored as 400..406.
  const std::vector<Case> cases = {
      {"sentence and OCR chunks share one counter; blanks take no id",
       10.0,
       {asrx(0.0, {{"text", "hello"}, {"end_time", 1.26}}),
        asrx(1.5, {{"text", " \u3000\t"}, {"end_time", 2.0}}),
        asrx(2.04, {{"text", "world"}, {"end_time", 9.0}}, 3.0),
        ocr(100, std::nullopt,
            {{{"text", "SALE"}, {"confidence", 0.9}}, {{"text", "low"}, {"confidence", 0.2}},
             "SALE"}),
        ocr(105, 10.8, {"50%"}),
        ocr(200, std::nullopt, ordered_json::array()),
        ocr(300, 0.0, {" "}),
        ocr(400, 40.5, {"END"})},
       {{"0", "sentence", 0, 13, "hello"},
        {"1", "sentence", 20, 30, "world"},
        {"2", "ocr", 100, 109, "SALE 50%"},
        {"3", "ocr", 400, 406, "END"}}},
      {"segment without an end time ends at frame 0",
       10.0,
       {asrx(1.5, {{"text", "no end"}})},
       {{"0", "sentence", 15, 0, "no end"}}},
      {"absurd OCR span is grouped without walking its frames",
       30.0,
       {ocr(0, 1e300, {"wide"}), ocr(5, std::nullopt, {"inner", "wide"})},
       {{"0", "ocr", 0, kMax, "wide inner"}}},
      {"frame rate zero gives frame 0 everywhere",
       0.0,
       {asrx(3.0, {{"text", "a"}, {"end_time", 4.0}}), ocr(0, std::nullopt, {"b"}),
        ocr(10, 5.0, {"never"})},
       {{"0", "sentence", 0, 0, "a"}, {"1", "ocr", 0, 0, "b"}}},
  };
  db::PostgresDb db = store();
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own video, so ids and counts from earlier cases don't mix in.
    const std::string uuid = "video-" + std::to_string(n++);
    add_video(uuid);
    for (const PreChunk& row : c.rows) add_pre_chunk(uuid, row);
    // Captures only what this case's run logs.
    LogCapture logs;
    // In the later cases, an OCR end of 1e300 s is held at kMax, and the nested row joins that
    // span without its frames being walked. At fps 0 every time gives frame 0, so ocr(10, 5.0)
    // ends at 0, before its start, and adds nothing.
    auto count = execute_rule1(db, uuid, c.fps);
    ASSERT_TRUE(count.ok()) << c.name << ": " << count.error().full();
    EXPECT_EQ(*count, c.want.size()) << c.name;
    EXPECT_EQ(chunks(uuid), c.want) << c.name;
    // The completion count covers sentence and OCR chunks together.
    EXPECT_TRUE(logs.contains(fmt::format("Rule 1 completed: {} sentence chunks for video {}",
                                          c.want.size(), uuid)))
        << c.name;
  }
}

TEST_F(Rule1Test, StoresContentAndTimesAndWarnsOnMissingEndTime) {
  add_video("v");
  // A speech row without an end time: the warning names frames 45..45 (1.5 s at 30 fps), while the
  // stored end_time is 0.0.
  add_pre_chunk("v", asrx(1.5, {{"text", "no end"}, {"language", "en"}}));
  // With no end, the OCR span covers frames 30..31, so the chunk runs from 1.0 s to 32/30 s, its
  // end being one past the last frame.
  add_pre_chunk("v", ocr(30, std::nullopt, {"SIGN"}));
  LogCapture logs;
  auto count = execute_rule1(store(), "v", 30.0);
  ASSERT_TRUE(count.ok()) << count.error().full();
  EXPECT_TRUE(logs.contains(" WARN ASR segment end_time is 0.0 for file v (frame 45..45)"));
  EXPECT_TRUE(logs.contains(" INFO Rule 1: Deleted old chunks for video v"));
  EXPECT_TRUE(logs.contains(
      " INFO Rule 1 completed: 2 sentence chunks for video v (1 ASRX + 1 OCR-only)"));

  pg::Rows rows = tdb_.exec(
      "SELECT content::text, start_time, end_time, fps FROM chunk WHERE file_uuid = 'v' "
      "ORDER BY chunk_id");
  ASSERT_EQ(rows.size(), 2);
  // Each chunk's content has both keys; the side it doesn't come from is an empty string.
  EXPECT_EQ(*rows[0].get<std::string>(0), R"({"text": "no end", "ocr_text": ""})");
  EXPECT_EQ(*rows[0].get<double>(1), 1.5);
  EXPECT_EQ(*rows[0].get<double>(2), 0.0);
  EXPECT_EQ(*rows[1].get<std::string>(0), R"({"text": "", "ocr_text": "SIGN"})");
  EXPECT_EQ(*rows[1].get<double>(1), 1.0);
  // 32/30 is not exact in binary, hence the near-equality check.
  EXPECT_DOUBLE_EQ(*rows[1].get<double>(2), 32.0 / 30.0);
  EXPECT_EQ(*rows[1].get<double>(3), 30.0);
}

TEST_F(Rule1Test, ReplacesOrKeepsExistingChunks) {
  struct Case {
    const char* name;
    std::vector<PreChunk> rows;
    std::size_t want_count;
    std::vector<std::string> want_ids;
  };
  // An empty pre_chunks set leaves every chunk in place. Any pre_chunks row, even one whose only
  // text has confidence 0.1, replaces all of the video's chunks, moment ones included.
  const std::vector<Case> cases = {
      {"no pre-chunks: nothing is deleted", {}, 0, {"0", "moment_0"}},
      {"OCR rows whose texts are all dropped still replace every chunk",
       {ocr(5, std::nullopt, {{{"text", "faint"}, {"confidence", 0.1}}})},
       0,
       {}},
      {"speech rows replace moment chunks too",
       {asrx(0.0, {{"text", "new"}, {"end_time", 1.0}})},
       1,
       {"0"}},
  };
  db::PostgresDb db = store();
  // A chunk of another file_uuid, which no case's deletion may touch; the last check counts it.
  add_chunk("bystander", "0", "sentence", "other video");
  int n = 0;
  for (const Case& c : cases) {
    const std::string uuid = "video-" + std::to_string(n++);
    add_video(uuid);
    // Each video starts with a sentence chunk and a moment chunk, so the test can see which of
    // them survive.
    add_chunk(uuid, "0", "sentence", "old");
    add_chunk(uuid, "moment_0", "moment", "old moment");
    for (const PreChunk& row : c.rows) add_pre_chunk(uuid, row);
    auto count = execute_rule1(db, uuid, 25.0);
    ASSERT_TRUE(count.ok()) << c.name << ": " << count.error().full();
    EXPECT_EQ(*count, c.want_count) << c.name;
    std::vector<std::string> ids;
    for (const auto& chunk : chunks(uuid)) ids.push_back(chunk.chunk_id);
    EXPECT_EQ(ids, c.want_ids) << c.name;
  }
  EXPECT_EQ(chunks("bystander").size(), 1u);
}

TEST_F(Rule1Test, FailedInsertRollsBackTheWholeRun) {
  add_video("v");
  add_chunk("v", "0", "sentence", "old");
  add_chunk("v", "moment_3", "moment", "old moment");
  // Eight speech rows at 0..7 s become chunks "0".."7"; the trigger below refuses "6", the seventh
  // insert.
  for (int i = 0; i < 8; ++i) {
    add_pre_chunk("v", asrx(i, {{"text", "s" + std::to_string(i)}, {"end_time", i + 0.5}}));
  }
  tdb_.exec(R"(
    CREATE FUNCTION refuse_seventh() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN
      IF NEW.chunk_id = '6' THEN RAISE EXCEPTION 'chunk 6 refused'; END IF;
      RETURN NEW;
    END $$;
    CREATE TRIGGER refuse_seventh BEFORE INSERT ON chunk
      FOR EACH ROW EXECUTE FUNCTION refuse_seventh();)");
  // The failed run must leave exactly this, old chunks included, so the deletion and the six
  // inserts before "6" are undone together.
  const std::vector<StoredChunk> before = chunks("v");

  db::PostgresDb db = store();
  auto failed = execute_rule1(db, "v", 10.0);
  ASSERT_FALSE(failed.ok());
  // The database's exception text comes back as the error message.
  EXPECT_EQ(failed.error().message(), "chunk 6 refused");
  EXPECT_EQ(chunks("v"), before);

  // The pool is still usable and the next run goes through.
  tdb_.exec("DROP TRIGGER refuse_seventh ON chunk");
  // Succeeds only if the pool's connection was given back clear of the failed transaction.
  auto retried = execute_rule1(db, "v", 10.0);
  ASSERT_TRUE(retried.ok()) << retried.error().full();
  EXPECT_EQ(*retried, 8u);
}

TEST_F(Rule1Test, MissingVideoFailsAndDeletesNothing) {
  // "ghost" has chunks and pre_chunks but no videos row.
  add_chunk("ghost", "0", "sentence", "old");
  add_pre_chunk("ghost", asrx(0.0, {{"text", "t"}, {"end_time", 1.0}}));
  auto result = execute_rule1(store(), "ghost", 30.0);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().full(), "Video not found");
  // The lookup fails before any deletion, so the old chunk remains.
  EXPECT_EQ(chunks("ghost").size(), 1u);
}

}  // namespace
}  // namespace orvantis::chunk::rule1_ingest
