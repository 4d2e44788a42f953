/*
 * Tests for store_asrx_chunks, which reads {output}/{file_uuid}.asrx.json from the directory named
 * by ORVANTIS_OUTPUT_DIR and replaces that file's asrx rows in pre_chunks with one row per
 * segment. It also adds one speaker_detections row per segment and prints a count line to stdout.
 * The fixture gives each test a temporary output directory with the variable pointed at it, a test
 * database, and a log sink that keeps stdout lines. Refused input and bad file_uuids fail before
 * any write. A failing SQL statement returns the server's own message and keeps whatever was
 * written before it.
 */
#include "core/pipeline/store_asrx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace orvantis::pipeline {
namespace {

namespace fs = std::filesystem;

// Three segments: long keys with frames and a speaker, short start/end keys with nothing optional,
// and a missing end_frame. segment_count says 99, but the printed count is 3, so the stored count
// follows the segments array and not this field.
constexpr const char* kFixture = R"({
  "metadata": {"processor": {"name": "asrx", "tool": "whisper", "version": "3"},
               "timestamps": {"created_at": "2024-05-01T10:00:00Z"}},
  "status": "has_transcript",
  "language": "en",
  "segments": [
    {"start_time": 0.5, "end_time": 2.25, "start_frame": 12, "end_frame": 54, "text": "Hello there",
     "speaker_id": "SPEAKER_00", "language": "en", "lang_prob": 0.98, "quality": 0.7},
    {"start": 3, "end": 4.5, "text": "no speaker, no frames"},
    {"start_time": 5, "end_time": 6, "start_frame": 120, "text": "last", "speaker_id": "SPEAKER_01"}
  ],
  "segment_count": 99
})";

// Members initialise in declaration order: out_ needs root_, which needs dir_, and db_ needs tdb_.
// Reordering these fields would read members that are not yet constructed.
class StoreAsrxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The output directory must exist because the store step reads only from out_. Test cases
    // write their files into it.
    fs::create_directory(out_);
    // Only kOut lines are kept, so an empty printed_ means nothing went to stdout. Lines sent to
    // stderr are not checked here.
    log::set_sink_for_testing([this](log::Stream s, std::string_view line) {
      if (s == log::Stream::kOut) printed_.emplace_back(line);
    });
  }
  // Clearing the sink stops the logger from calling a lambda that still captures this fixture
  // after the fixture is destroyed.
  void TearDown() override { log::set_sink_for_testing({}); }

  void write(const fs::path& path, const std::string& text) {
    // Binary mode writes the bytes unchanged, including the raw 0xff byte used by the not_utf8
    // case.
    std::ofstream(path, std::ios::binary) << text;
  }
  // Returns the count as PostgreSQL's text form, such as "3", because scalar yields strings.
  std::string count(const std::string& table) { return tdb_.scalar("SELECT count(*) FROM " + table); }

  testing::TempDir dir_{"store_asrx_test"};
  const fs::path root_ = dir_.path();
  const fs::path out_ = root_ / "output";
  testing::ScopedEnv output_dir_{"ORVANTIS_OUTPUT_DIR", out_.string()};
  // A nullopt value removes the variable while the fixture lives, so its value in the test
  // runner's environment cannot affect the results.
  testing::ScopedEnv schema_{"DATABASE_SCHEMA", std::nullopt};
  testing::TestDatabase tdb_;
  db::PostgresDb db_ = db::PostgresDb::from_pool(tdb_.pool());
  std::vector<std::string> printed_;
};

TEST_F(StoreAsrxTest, StoresSegmentsAsPreChunksAndSpeakers) {
  // One old asrx row must be replaced, and the ocr row for the same file must survive. This shows
  // the delete is limited to processor_type 'asrx'.
  tdb_.exec(
      "INSERT INTO pre_chunks (file_uuid, processor_type, start_frame, text_content) VALUES "
      "('vid-1', 'asrx', 1, 'old'), ('vid-1', 'ocr', 2, 'kept')");
  write(out_ / "vid-1.asrx.json", kFixture);

  auto s = store_asrx_chunks(db_, "vid-1");
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_EQ(printed_, std::vector<std::string>{"Stored 3 ASRX pre-chunks for vid-1"});

  // One row per segment, in file order; the data document is compared as jsonb,
  // so keys, values and JSON kinds must all match.
  const std::vector<std::string> expected_data = {
      R"({"text": "Hello there", "speaker_id": "SPEAKER_00", "timestamp": 0.5, "end_time": 2.25,
          "start_frame": 12, "end_frame": 54})",
      R"({"text": "no speaker, no frames", "speaker_id": null, "timestamp": 3, "end_time": 4.5,
          "start_frame": null, "end_frame": null})",
      R"({"text": "last", "speaker_id": "SPEAKER_01", "timestamp": 5, "end_time": 6, "start_frame": 120,
          "end_frame": null})",
  };
  pg::Rows rows = tdb_.exec(
      "SELECT start_frame, start_time, chunk_type, text_content IS NULL, end_frame IS NULL, data::text "
      "FROM pre_chunks WHERE file_uuid = 'vid-1' AND processor_type = 'asrx' ORDER BY id");
  ASSERT_EQ(rows.size(), 3);
  // The second segment has no start_frame: the column gets 0 while the data document holds null.
  // Times come from either start_time or start.
  const std::int64_t frames[] = {12, 0, 120};
  const double times[] = {0.5, 3, 5};
  for (int i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(*rows[i].get<std::int64_t>(0), frames[i]);
    EXPECT_EQ(*rows[i].get<double>(1), times[i]);
    EXPECT_EQ(*rows[i].get<std::string>(2), "raw");
    // text_content and the end_frame column stay NULL even for the first segment's end_frame 54.
    // Text and end frame live only in data.
    EXPECT_TRUE(*rows[i].get<bool>(3));
    EXPECT_TRUE(*rows[i].get<bool>(4));
    EXPECT_EQ(tdb_.scalar("SELECT $1::jsonb = $2::jsonb",
                          {pg::Param::text(*rows[i].get<std::string>(5)), pg::Param::text(expected_data[i])}),
              "t")
        << *rows[i].get<std::string>(5);
  }
  EXPECT_EQ(tdb_.scalar("SELECT string_agg(text_content, ',') FROM pre_chunks WHERE processor_type = 'ocr'"),
            "kept");

  // concat_ws skips NULL arguments, so the leading "|" in the second entry shows that speaker_id
  // was stored as an empty string. Every segment gets a speaker row even without a speaker;
  // chunk_id is NULL and confidence is 0.
  EXPECT_EQ(tdb_.scalar("SELECT string_agg(concat_ws('|', speaker_id, start_time, end_time, text_content, "
                        "coalesce(chunk_id, 'NULL'), confidence), ';' ORDER BY id) FROM speaker_detections "
                        "WHERE file_uuid = 'vid-1'"),
            "SPEAKER_00|0.5|2.25|Hello there|NULL|0;|3|4.5|no speaker, no frames|NULL|0;"
            "SPEAKER_01|5|6|last|NULL|0");

  // Running the same command again leaves one set of pre-chunks (and, under the
  // table's unique key, one set of speaker rows).
  ASSERT_TRUE(store_asrx_chunks(db_, "vid-1").ok());
  // After the second run the count is still 3, not 6: the old asrx rows were deleted first.
  EXPECT_EQ(tdb_.scalar("SELECT count(*) FROM pre_chunks WHERE processor_type = 'asrx'"), "3");
  EXPECT_EQ(count("speaker_detections"), "3");
}

TEST_F(StoreAsrxTest, DataDocumentKeepsItsKeyOrder) {
  // The data document is built straight from a segment. The language set below does not appear in
  // it.
  processor::asrx::AsrxSegment seg;
  seg.start_time = 1.5;
  seg.end_time = 2;
  seg.text = "hi";
  seg.end_frame = 18446744073709551615u;
  seg.language = "en";
  // Keys come out in a fixed order. end_time 2 is a double, so it dumps as 2.0. The largest
  // unsigned 64-bit value survives as an exact integer.
  EXPECT_EQ(asrx_pre_chunk_data(seg).dump(),
            R"({"text":"hi","speaker_id":null,"timestamp":1.5,"end_time":2.0,"start_frame":null,)"
            R"("end_frame":18446744073709551615})");
}

// end_frame goes only into the data document, which holds any unsigned 64-bit
// frame exactly; start_frame, bound for a bigint column, may reach its top.
TEST_F(StoreAsrxTest, FramesAtTheTopOfTheirRangesAreStoredExactly) {
  // start_frame is the signed 64-bit maximum and end_frame the unsigned one. One higher for
  // start_frame is refused; see start_frame_beyond_i64 below.
  write(out_ / "vid-1.asrx.json",
        R"({"segments": [{"start": 0, "end": 1, "text": "a", "start_frame": 9223372036854775807,
                          "end_frame": 18446744073709551615}]})");
  auto s = store_asrx_chunks(db_, "vid-1");
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_EQ(tdb_.scalar("SELECT concat_ws(' ', start_frame, data->>'start_frame', data->>'end_frame') "
                        "FROM pre_chunks WHERE file_uuid = 'vid-1'"),
            "9223372036854775807 9223372036854775807 18446744073709551615");
  // There is one speaker row even though the segment has no speaker_id.
  EXPECT_EQ(count("speaker_detections"), "1");
}

TEST_F(StoreAsrxTest, EmptySegmentsStillReplaceOldRows) {
  tdb_.exec("INSERT INTO pre_chunks (file_uuid, processor_type, start_frame) VALUES ('vid-1', 'asrx', 1)");
  write(out_ / "vid-1.asrx.json", R"({"segments": []})");
  ASSERT_TRUE(store_asrx_chunks(db_, "vid-1").ok());
  // The table is empty afterwards: an empty segments array still deletes the file's old asrx rows.
  EXPECT_EQ(count("pre_chunks"), "0");
  EXPECT_EQ(count("speaker_detections"), "0");
  EXPECT_EQ(printed_, std::vector<std::string>{"Stored 0 ASRX pre-chunks for vid-1"});
}

// A failing statement fails the step with the server's message alone; the
// writes before it stay, as there is no transaction.
TEST_F(StoreAsrxTest, StatementFailureIsReturnedUnchanged) {
  // This constraint rejects only the third segment's speaker row.
  tdb_.exec("ALTER TABLE speaker_detections ADD CONSTRAINT no_last CHECK (text_content <> 'last')");
  write(out_ / "vid-1.asrx.json", kFixture);
  auto s = store_asrx_chunks(db_, "vid-1");
  ASSERT_FALSE(s.ok());
  // The chain has a single entry, so the step adds no context of its own around the server's
  // error.
  EXPECT_EQ(s.error().chain(),
            std::vector<std::string>{R"(new row for relation "speaker_detections" violates check constraint "no_last")"});
  // All three pre-chunks and the first two speaker rows remain after the failure.
  EXPECT_EQ(count("pre_chunks"), "3");
  EXPECT_EQ(count("speaker_detections"), "2");
  // No count line is printed when the step fails.
  EXPECT_TRUE(printed_.empty());
}

// One refusal case. It can place a file, or a directory, at the expected path, or unset the output
// directory variable.
struct FailCase {
  const char* name;
  std::string file_uuid;
  std::optional<std::string> file;  // written as {output}/{file_uuid}.asrx.json when set
  bool directory = false;           // a directory in the file's place
  bool unset_output_dir = false;
  std::string message;              // outermost; "{out}" stands for the output directory
  std::string root;                 // innermost, up to " at line "; empty: not checked
};

const std::string kSegmentOk = R"({"start": 0, "end": 1, "text": "a"})";

std::vector<FailCase> fail_cases() {
  // This is the shared reason for uuids refused as path components. A uuid starting with "-" gets
  // its own message, shown by the uuid_option case.
  const std::string bad_uuid_tail = R"(: it must not contain "/" or a NUL byte, nor be "." or "..")";
  // A directory at the path and a file that is not valid UTF-8 are both reported as "not found",
  // with the cause in the root error. Without ORVANTIS_OUTPUT_DIR the path falls back to ./output.
  // Segment indexes in messages start at 0, as nul_in_text reports segment 1.
  return {
      {"missing_file", "vid-1", std::nullopt, false, false, R"(ASRX file not found: "{out}/vid-1.asrx.json")",
       "No such file or directory (os error 2)"},
      {"default_output_dir", "vid-1", std::nullopt, false, true,
       R"(ASRX file not found: "./output/vid-1.asrx.json")", "No such file or directory (os error 2)"},
      {"directory", "vid-1", std::nullopt, true, false, R"(ASRX file not found: "{out}/vid-1.asrx.json")",
       "Is a directory (os error 21)"},
      {"not_utf8", "vid-1", std::string("{\"segments\": [{\"start\": 0, \"end\": 1, \"text\": \"\xff\"}]}"), false,
       false, R"(ASRX file not found: "{out}/vid-1.asrx.json")", "stream did not contain valid UTF-8"},
      {"broken_json", "vid-1", std::string(R"({"segments": [)"), false, false, "Failed to parse ASRX JSON", ""},
      {"no_segments", "vid-1", std::string(R"({"language": "en"})"), false, false, "Failed to parse ASRX JSON",
       "missing field `segments`"},
      {"start_frame_beyond_i64", "vid-1",
       R"({"segments": [{"start": 0, "end": 1, "text": "a", "start_frame": 9223372036854775808}]})", false, false,
       "ASRX segment 0 has start_frame 9223372036854775808, beyond the signed 64-bit range", ""},
      {"nul_in_text", "vid-1", R"({"segments": [)" + kSegmentOk + R"(, {"start": 0, "end": 1, "text": "a\u0000b"}]})",
       false, false, "ASRX segment 1 has a NUL character in its text", ""},
      {"nul_in_speaker", "vid-1", R"({"segments": [{"start": 0, "end": 1, "text": "a", "speaker_id": "\u0000"}]})",
       false, false, "ASRX segment 0 has a NUL character in its speaker_id", ""},
      {"uuid_climbs_out", "../secret", std::nullopt, false, false, R"(Invalid file_uuid "../secret")" + bad_uuid_tail,
       ""},
      {"uuid_with_slash", "a/b", std::nullopt, false, false, R"(Invalid file_uuid "a/b")" + bad_uuid_tail, ""},
      {"uuid_dot", ".", std::nullopt, false, false, R"(Invalid file_uuid ".")" + bad_uuid_tail, ""},
      {"uuid_dot_dot", "..", std::nullopt, false, false, R"(Invalid file_uuid "..")" + bad_uuid_tail, ""},
      {"uuid_option", "--help", std::nullopt, false, false, R"(Invalid file_uuid "--help": it must not start with "-")",
       ""},
      {"uuid_with_nul", std::string("vid\0-1", 6), std::nullopt, false, false,
       R"(Invalid file_uuid "vid\0-1")" + bad_uuid_tail, ""},
  };
}

// Every refusal happens before the first write: the old rows stay.
TEST_F(StoreAsrxTest, FailuresWriteNothing) {
  // This row must still be there after every case, which shows that nothing was deleted.
  tdb_.exec("INSERT INTO pre_chunks (file_uuid, processor_type, start_frame) VALUES ('vid-1', 'asrx', 1)");
  // A valid result just outside the output directory, for the uuids that try to reach it.
  write(root_ / "secret.asrx.json", R"({"segments": [)" + kSegmentOk + "]}");
  fs::create_directory(out_ / "a");
  // Likewise, "a/b" would resolve to this valid file if the slash were allowed through.
  write(out_ / "a" / "b.asrx.json", R"({"segments": [)" + kSegmentOk + "]}");

  for (const FailCase& c : fail_cases()) {
    SCOPED_TRACE(c.name);
    const fs::path file = out_ / (c.file_uuid + ".asrx.json");
    if (c.file) write(file, *c.file);
    if (c.directory) fs::create_directory(file);
    std::optional<testing::ScopedEnv> no_output_dir;
    // The variable is unset only for this call. Resetting the optional restores it before the next
    // case.
    if (c.unset_output_dir) no_output_dir.emplace("ORVANTIS_OUTPUT_DIR", std::nullopt);

    auto s = store_asrx_chunks(db_, c.file_uuid);

    no_output_dir.reset();
    // Every file case uses vid-1, so a leftover file or directory would change the outcome of
    // later cases.
    if (c.file || c.directory) fs::remove_all(file);
    ASSERT_FALSE(s.ok());
    std::string message = c.message;
    // Put the real output directory in place of "{out}". Only the first occurrence is replaced,
    // and each message has at most one.
    if (auto at = message.find("{out}"); at != std::string::npos) message.replace(at, 5, out_.native());
    EXPECT_EQ(s.error().message(), message);
    if (!c.root.empty()) {
      const std::string& root = s.error().root();
      // The text after " at line " holds a parser position, so only the part before it is
      // compared.
      EXPECT_EQ(root.substr(0, root.find(" at line ")), c.root);
    }
    // These checks repeat for each case, so a write by any single case is caught.
    EXPECT_EQ(count("pre_chunks"), "1");
    EXPECT_EQ(count("speaker_detections"), "0");
    EXPECT_TRUE(printed_.empty());
  }
}

}  // namespace
}  // namespace orvantis::pipeline
