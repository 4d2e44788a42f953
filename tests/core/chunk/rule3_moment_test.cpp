/*
 * Tests rule3_moment, which turns a video's trace profiles into moment chunks, one per time
 * window, and pushes their vectors to Qdrant. The pure parts come first: word-set similarity of
 * summaries, the choice of a window's key frames, window length and the grouping of profiles into
 * windows. File reading follows, over temporary directories. Last come whole runs of
 * execute_rule3_moment against a test PostgreSQL database and a FakeHttpServer in Qdrant's place.
 * The run tests share one output directory that OutputDirEnvironment sets up before any test runs,
 * so each test uses its own video uuids.
 */
#include "core/chunk/rule3_moment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/db/point_id.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/test_db.h"

namespace orvantis::chunk::rule3_moment {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ::orvantis::testing::FakeHttpServer;
using ::orvantis::testing::FakeResponse;
using ::orvantis::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Makes the parent directories first; binary mode writes the bytes unchanged.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// end_frame is start + 10, or 10 with no start. An absent key frame or summary is left out of the
// JSON rather than written as null.
std::string trace_json(std::int64_t id, std::optional<std::int64_t> start, std::optional<std::string> key_frame,
                       std::optional<std::string> summary = std::nullopt) {
  Json j = Json::object();
  j["trace_id"] = id;
  if (start) j["start_frame"] = *start;
  j["end_frame"] = start.value_or(0) + 10;
  if (key_frame) j["key_frame"] = *key_frame;
  if (summary) j["vlm_summary"] = *summary;
  return j.dump();
}

// A profile with start frame 0 for the selection tests, where only the key frame and summary
// matter.
TraceProfileLite profile(std::int64_t id, std::optional<std::string> key_frame,
                         std::optional<std::string> summary) {
  return TraceProfileLite{id, 0, std::nullopt, std::move(key_frame), std::move(summary)};
}

// ---------------------------------------------------------------------------
// The pure parts.

TEST(Rule3Similarity, IsTheJaccardIndexOfTheWordSets) {
  struct Case {
    const char* name;
    std::optional<std::string> a, b;
    double want;
  };
  // The index is shared words over all words: "a red car" and "a blue car" share {a, car} out of
  // four, giving 0.5, and {a, b} with {b, c} gives 1/3. Words split on Unicode white space as well
  // as ASCII, repeats collapse and case matters. An absent, empty or blank side gives 0.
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
  // Only profiles with a key frame, even an empty one, are candidates. The first is always kept. A
  // second is the candidate least similar to it, the earliest on ties, and is kept only below 0.5.
  // In least_similar_wins, against "a b c d", "a b c" scores 0.75, "a x" 0.2 and "a b" 0.5, so
  // trace 3 wins. The text joins the chosen summaries with spaces, skipping absent ones but not
  // empty ones.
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
    // Window 3 of 300 frames spans 900..1200, whatever the profiles are.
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

TEST(Rule3Windows, LengthsAndIndices) {
  // window_frames is interval × fps truncated: 10 × 29.97 = 299.7 gives 299, and 0.01 × 30 = 0.3
  // gives 0. NaN gives 0, and 1e300 saturates.
  EXPECT_EQ(window_frames(10.0, 30.0), 300);
  EXPECT_EQ(window_frames(10.0, 29.97), 299);
  EXPECT_EQ(window_frames(0.01, 30.0), 0);
  EXPECT_EQ(window_frames(std::nan(""), 30.0), 0);
  EXPECT_EQ(window_frames(1e300, 30.0), std::numeric_limits<std::int64_t>::max());

  std::vector<TraceProfileLite> profiles = {
      {1, 299, {}, "a", {}}, {2, 300, {}, "b", {}}, {3, std::nullopt, {}, "c", {}}, {4, 0, {}, "d", {}}};
  // The window index is start frame / 300: 299 and 0 go to window 0, 300 goes to window 1, and
  // trace 3, with no start, goes to none. Profiles keep their input order inside a window. The
  // interval and fps arguments show up in the error message.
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
  // A negative window length fails as well.
  EXPECT_FALSE(group_into_windows(profiles, -5, -0.5, 10).ok());
  // ...but is no problem when there is nothing to place.
  auto none = group_into_windows({{5, std::nullopt, {}, "k", {}}}, 0, 10, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // A trace before the video is left out with a warning.
  LogCapture logs;
  auto negative = group_into_windows({{7, -1, {}, "k", {}}, {8, 5, {}, "k", {}}}, 300, 10, 30);
  ASSERT_TRUE(negative.ok());
  ASSERT_EQ(negative->size(), 1u);
  EXPECT_EQ(negative->at(0).at(0).trace_id, 8);
  EXPECT_THAT(logs.matching(" WARN "),
              ElementsAre(HasSubstr("[Rule3-Moment] Trace 7 starts at frame -1, before the video; left out")));
}

// ---------------------------------------------------------------------------
// Reading files.

class Rule3FilesTest : public ::testing::Test {
 protected:
  // mkdtemp gives each test a new directory, which TearDown removes with its contents.
  void SetUp() override {
    char tmpl[] = "/tmp/rule3_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Rule3FilesTest, ReadsOneLevelOfTraceDirectoriesSortedStably) {
  const fs::path video = dir_ / "video";
  write(video / "b" / "trace_profile.json", trace_json(2, 50, "kb"));
  write(video / "a" / "trace_profile.json", trace_json(1, 10, "ka"));
  write(video / "c" / "trace_profile.json", trace_json(3, std::nullopt, "kc"));
  write(video / "d" / "trace_profile.json", "[4, 0, null, \"kd\", null]");  // array form, start 0
  write(video / "bad" / "trace_profile.json", R"({"start_frame": 1})");   // no trace_id
  write(video / "broken" / "trace_profile.json", "{");
  write(video / "not_utf8" / "trace_profile.json", "{\"trace_id\": 9, \"key_frame\": \"\xff\"}");
  // Two levels below the video directory, so it is not read.
  write(video / "deep" / "inner" / "trace_profile.json", trace_json(5, 1, "k"));
  fs::create_directories(video / "empty");
  write(video / "trace_profile.json", trace_json(6, 1, "k"));  // a file, not a directory
  write(dir_ / "elsewhere" / "trace_profile.json", trace_json(7, 20, "k7"));
  // The symlinked subdirectory is followed, so trace 7 is read though its file lives outside
  // video.
  fs::create_directory_symlink(dir_ / "elsewhere", video / "linked");
  fs::create_directories(video / "dir_as_file" / "trace_profile.json");

  // Traces 1, 2, 3, 4 and 7 are read. The rest are skipped without failing the call: no trace_id,
  // bad JSON, invalid UTF-8, too deep, no file, a file at the top level, or a directory in the
  // file's place.
  auto got = read_trace_profiles(video);
  ASSERT_TRUE(got.ok()) << got.error().message();
  std::vector<std::int64_t> ids;
  for (const auto& p : *got) ids.push_back(p.trace_id);
  // 3 (no start) and 4 (start 0) tie at 0 and keep the listing order between them.
  ASSERT_EQ(ids.size(), 5u);
  // Sorted by start frame, with a missing start counted as 0: 3 and 4 at 0, then 1 at 10, 7 at 20
  // and 2 at 50. Directory listing order is unspecified, so only the set of the first two is
  // checked.
  EXPECT_THAT(std::vector<std::int64_t>(ids.begin() + 2, ids.end()), ElementsAre(1, 7, 2));
  EXPECT_THAT(std::vector<std::int64_t>(ids.begin(), ids.begin() + 2), ::testing::UnorderedElementsAre(3, 4));

  // A missing directory is no error and gives no profiles.
  auto missing = read_trace_profiles(dir_ / "no-such-video");
  ASSERT_TRUE(missing.ok());
  EXPECT_THAT(*missing, IsEmpty());

  write(dir_ / "plain-file", "x");
  // A path that names a file fails with the OS error text.
  auto not_dir = read_trace_profiles(dir_ / "plain-file");
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error().message(), "Not a directory (os error 20)");
}

TEST_F(Rule3FilesTest, MomentIntervalFromTheProfileFile) {
  // With no profile file, the interval defaults to 10 s.
  EXPECT_EQ(*read_moment_interval(dir_ / "none.profile.json"), 10.0);

  // The body of a profile document without moment_interval; cases append that key.
  const std::string base = R"("version": "1", "file_uuid": "u", "file_name": "f", "file_type": "video",
    "birth": {"mac_address": "m", "birthday": "b", "original_path": "o", "original_filename": "f",
              "canonical_path": "c"},
    "current": {"path": "p", "file_name": "f", "file_type": "video"}, "history": [])";
  write(dir_ / "plain.profile.json", "{" + base + "}");
  // A document without moment_interval also gives 10, and an integer 5 reads as 5.0.
  EXPECT_EQ(*read_moment_interval(dir_ / "plain.profile.json"), 10.0);
  write(dir_ / "five.profile.json", "{" + base + R"(, "moment_interval": 5})");
  EXPECT_EQ(*read_moment_interval(dir_ / "five.profile.json"), 5.0);

  // A string where a number belongs fails the read rather than falling back to 10.
  write(dir_ / "bad.profile.json", "{" + base + R"(, "moment_interval": "5"})");
  auto bad = read_moment_interval(dir_ / "bad.profile.json");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), HasSubstr("invalid type: string \"5\", expected f64 at line"));

  fs::create_directories(dir_ / "dir.profile.json");
  // A directory at the profile path fails with the OS error.
  auto dir = read_moment_interval(dir_ / "dir.profile.json");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message(), "Is a directory (os error 21)");
}

// ---------------------------------------------------------------------------
// The whole run, against PostgreSQL and a fake Qdrant. The output directory
// is a process-wide setting read once, so every test of this binary shares
// one, and each test uses its own video names.

class OutputDirEnvironment : public ::testing::Environment {
 public:
  // Runs once before all tests. The variable has to be set before config::output_dir is first
  // read, because the setting is kept from then on; the assert confirms that it took.
  void SetUp() override {
    char tmpl[] = "/tmp/rule3_output_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    setenv("ORVANTIS_OUTPUT_DIR", tmpl, 1);
    ASSERT_EQ(config::output_dir(), dir.string());
  }
  void TearDown() override { fs::remove_all(dir); }
  // Shared by every Rule3RunTest through out().
  static inline fs::path dir;
};
::testing::Environment* const kOutputDir = ::testing::AddGlobalTestEnvironment(new OutputDirEnvironment);

const char* kProfileBase = R"("version": "1", "file_uuid": "u", "file_name": "f", "file_type": "video",
    "birth": {"mac_address": "m", "birthday": "b", "original_path": "o", "original_filename": "f",
              "canonical_path": "c"},
    "current": {"path": "p", "file_name": "f", "file_type": "video"}, "history": [])";

class Rule3RunTest : public ::testing::Test {
 protected:
  // Clears the schema and the Qdrant key and collection settings so their defaults hold; the
  // expected "/collections/orvantis_rule1" target depends on that. QDRANT_URL then points at this
  // test's fake server.
  void SetUp() override {
    unsetenv("DATABASE_SCHEMA");
    unsetenv("QDRANT_API_KEY");
    unsetenv("QDRANT_API_KEY_FILE");
    unsetenv("QDRANT_COLLECTION");
    setenv("QDRANT_URL", qdrant_.url().c_str(), 1);
  }
  void TearDown() override { unsetenv("QDRANT_URL"); }

  fs::path out() const { return OutputDirEnvironment::dir; }
  // duration is only checked in the starting log line; it defaults to 60 s.
  void video(const std::string& uuid, double fps, double duration = 60) {
    db_.exec("INSERT INTO videos (file_uuid, file_path, file_name, fps, duration) VALUES ($1, 'p', 'n', $2, $3)",
             {pg::Param::text(uuid), pg::Param::float8(fps), pg::Param::float8(duration)});
  }
  void trace(const std::string& uuid, const std::string& text) {
    // Each trace gets its own subdirectory t1, t2 and so on, numbered across the test, because the
    // reader looks one level down for one trace_profile.json per subdirectory.
    write(out() / uuid / fmt::format("t{}", ++traces_) / "trace_profile.json", text);
  }
  // The run takes vectors from this table, not from the trace files.
  void embedding(const std::string& uuid, std::int64_t trace_id, const std::string& json) {
    db_.exec("INSERT INTO trace_profiles (file_uuid, trace_id, vlm_embedding) VALUES ($1, $2, $3::jsonb)",
             {pg::Param::text(uuid), pg::Param::int8(trace_id), pg::Param::text(json)});
  }
  void old_moment(const std::string& uuid) {
    // One old moment and one sentence chunk, both with NULL frames, to show that a run deletes
    // only moment chunks.
    db_.exec("INSERT INTO chunk (file_uuid, chunk_id, chunk_type) VALUES ($1, 'moment_99', 'moment'), "
             "($1, 'sentence_0', 'sentence')",
             {pg::Param::text(uuid)});
  }
  // "chunk_id:start-end" of the video's chunks, by chunk id ("?" for NULL).
  std::string chunks(const std::string& uuid) {
    return db_.scalar("SELECT string_agg(chunk_id || ':' || coalesce(start_frame::text, '?') || '-' || "
                      "coalesce(end_frame::text, '?'), ',' ORDER BY chunk_id) FROM chunk WHERE file_uuid = $1",
                      {pg::Param::text(uuid)});
  }
  // The points sent to Qdrant: (id, payload) per request.
  std::vector<Json> points() {
    std::vector<Json> out;
    // Keeps only the first point of each request, in the order the fake received them.
    for (const auto& r : qdrant_.requests()) out.push_back(Json::parse(r.body)["points"][0]);
    return out;
  }
  Result<std::size_t> run(const std::string& uuid) {
    // A fresh PostgresDb on the fixture's pool for each run.
    return execute_rule3_moment(db::PostgresDb::from_pool(db_.pool()), uuid);
  }

  testing::TestDatabase db_;
  FakeHttpServer qdrant_;
  // Captures for the whole test, so the checks see every run's lines.
  LogCapture logs_;
  int traces_ = 0;
};

TEST_F(Rule3RunTest, WritesOneMomentPerWindowAndPushesItsVector) {
  video("v30", 30, 61.5);
  old_moment("v30");
  // At 300 frames a window, trace 1 at 299 lands in window 0, and traces 2, 3 and 4 at 300, 310
  // and 305 land in window 1. Trace 5 at 1000 lands in window 3 (1000 / 300 = 3). Window 2 gets
  // nothing and writes no chunk.
  trace("v30", trace_json(1, 299, "k1.jpg", "a red car"));
  trace("v30", trace_json(2, 300, "k2.jpg", "a person walks"));
  trace("v30", trace_json(3, 310, "k3.jpg", "dark night sky"));
  trace("v30", trace_json(4, 305, std::nullopt, "no key frame"));
  trace("v30", trace_json(5, 1000, std::nullopt));
  trace("v30", trace_json(6, std::nullopt, "k6.jpg"));  // no start frame: in no window
  embedding("v30", 1, "[0.5, -1, 2.25]");
  embedding("v30", 2, "[1, 2]");

  auto created = run("v30");
  ASSERT_TRUE(created.ok()) << created.error().full();
  // Three windows, so three moments.
  EXPECT_EQ(*created, 3u);
  // With no profile file the windows are 10 s: 300 frames at 30 fps. The old
  // moment is gone; other chunk types stay.
  EXPECT_EQ(chunks("v30"), "moment_0:0-300,moment_1:300-600,moment_3:900-1200,sentence_0:?-?");

  pg::Rows rows = db_.exec(
      "SELECT chunk_type, text_content, content::text, fps, start_time, end_time FROM chunk "
      "WHERE file_uuid = 'v30' AND chunk_type = 'moment' ORDER BY chunk_id");
  // Rows sort by chunk_id: moment_0, moment_1, moment_3.
  ASSERT_EQ(rows.size(), 3);
  // Trace 4 has no key frame, so it isn't a candidate. Traces 2 and 3 share no words, so both are
  // kept and their summaries joined.
  EXPECT_EQ(*rows[1].get<std::string>(1), "a person walks dark night sky");
  EXPECT_EQ(Json::parse(*rows[1].get<std::string>(2)),
            Json::parse(R"({"key_frames": [{"trace_id": 2, "key_frame": "k2.jpg"},
                                           {"trace_id": 3, "key_frame": "k3.jpg"}]})"));
  EXPECT_EQ(*rows[1].get<double>(3), 30.0);
  // Window 1 covers frames 300..600, which is 10 to 20 s at 30 fps.
  EXPECT_EQ(*rows[1].get<double>(4), 10.0);
  EXPECT_EQ(*rows[1].get<double>(5), 20.0);
  // A window whose profiles have no key frame: empty lists, empty text.
  EXPECT_EQ(*rows[2].get<std::string>(1), "");
  EXPECT_EQ(Json::parse(*rows[2].get<std::string>(2)), Json::parse(R"({"key_frames": []})"));

  // Window 0 and 1 have stored embeddings; window 3 has no trace.
  std::vector<Json> sent = points();
  // Trace 5's window has no stored vector, so only two points are sent.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(qdrant_.requests()[0].target, "/collections/orvantis_rule1/points?wait=true");
  EXPECT_EQ(sent[0]["id"], db::point_id("v30", "moment_0"));
  EXPECT_EQ(sent[0]["vector"], Json::parse("[0.5, -1, 2.25]"));
  // Compared as dumped text, so the payload's key order is checked too.
  EXPECT_EQ(sent[0]["payload"].dump(),
            R"({"file_uuid":"v30","chunk_id":"moment_0","chunk_type":"moment","window_index":0,)"
            R"("text_content":"a red car","key_frames":["k1.jpg"]})");
  EXPECT_EQ(sent[1]["id"], db::point_id("v30", "moment_1"));
  EXPECT_EQ(sent[1]["payload"]["key_frames"], Json::parse(R"(["k2.jpg", "k3.jpg"])"));

  EXPECT_TRUE(logs_.has(" INFO", "[Rule3-Moment] Starting for v30 interval=10s duration=61.5s"));
  EXPECT_TRUE(logs_.has(" INFO", "[Rule3-Moment] Completed: 3 moments created, 2 embedded for v30"));
}

TEST_F(Rule3RunTest, IntervalComesFromTheProfileAndFramesFromTheVideo) {
  struct Case {
    const char* uuid;
    double fps;
    const char* profile;  // nullptr: no profile file
    std::int64_t first, second;  // the traces' start frames
    const char* want_chunks;
    const char* want_start;
  };
  // 29.97 fps gives windows of 299 frames, so 298 and 299 fall in windows 0 and 1. 2.5 s at 30 fps
  // gives 75 frames, so 299 / 75 = 3 (225..300) and 300 / 75 = 4 (300..375). An empty profile
  // string writes a document without moment_interval.
  const Case cases[] = {
      {"ntsc", 29.97, nullptr, 298, 299, "moment_0:0-299,moment_1:299-598", "interval=10s"},
      {"no-interval", 30, "", 299, 300, "moment_0:0-300,moment_1:300-600", "interval=10s"},
      {"short", 30, R"(, "moment_interval": 2.5)", 299, 300, "moment_3:225-300,moment_4:300-375", "interval=2.5s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uuid);
    video(c.uuid, c.fps);
    // The profile file sits beside the trace directories in the output directory, named after the
    // uuid with ".profile.json".
    if (c.profile) write(out() / fmt::format("{}.profile.json", c.uuid), std::string("{") + kProfileBase + c.profile + "}");
    trace(c.uuid, trace_json(1, c.first, "k"));
    trace(c.uuid, trace_json(2, c.second, "k"));
    auto created = run(c.uuid);
    ASSERT_TRUE(created.ok()) << created.error().full();
    EXPECT_EQ(*created, 2u);
    EXPECT_EQ(chunks(c.uuid), c.want_chunks);
    EXPECT_TRUE(logs_.contains(fmt::format("Starting for {} {} duration=60s", c.uuid, c.want_start)));
  }
}

TEST_F(Rule3RunTest, RunsThatChangeNothingOrOnlyDelete) {
  // No trace directory: nothing found, old moments kept.
  video("none", 30);
  old_moment("none");
  auto none = run("none");
  ASSERT_TRUE(none.ok()) << none.error().full();
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(chunks("none"), "moment_99:?-?,sentence_0:?-?");
  EXPECT_TRUE(logs_.has(" INFO", "[Rule3-Moment] No trace profiles found for none"));

  // A directory whose subdirectories hold nothing readable: the same.
  video("unreadable", 30);
  old_moment("unreadable");
  // "{}" has no trace_id, so nothing is read and the run acts as if the directory were absent.
  trace("unreadable", "{}");
  ASSERT_TRUE(run("unreadable").ok());
  EXPECT_EQ(chunks("unreadable"), "moment_99:?-?,sentence_0:?-?");

  // Traces without start frames: the old moments go, none is written.
  video("unstarted", 30);
  old_moment("unstarted");
  // Once a profile is read, the old moments are deleted even if no window forms.
  trace("unstarted", trace_json(1, std::nullopt, "k"));
  auto unstarted = run("unstarted");
  ASSERT_TRUE(unstarted.ok()) << unstarted.error().full();
  EXPECT_EQ(*unstarted, 0u);
  EXPECT_EQ(chunks("unstarted"), "sentence_0:?-?");
  // No moment was written, so nothing is pushed.
  EXPECT_THAT(qdrant_.requests(), IsEmpty());
}

TEST_F(Rule3RunTest, FailuresBeforeTheDeletionChangeNothing) {
  struct Case {
    const char* uuid;
    double fps;
    const char* profile;  // nullptr: no profile file
    const char* want_error;
  };
  // Each case fails before the old chunks are deleted. A string interval fails the read, and 0 fps
  // gives 0 frames. 0.01 s × 30 = 0.3 truncates to 0, and -1 s × 30 gives -30. The trace at frame
  // 5 needs a window, so the length check fails.
  const Case cases[] = {
      {"bad-profile", 30, R"(, "moment_interval": "ten")", "invalid type: string \"ten\", expected f64 at line"},
      {"zero-fps", 0, nullptr, "Cannot form moment windows of 0 frames (interval 10s at 0 fps)"},
      {"sub-frame", 30, R"(, "moment_interval": 0.01)", "Cannot form moment windows of 0 frames (interval 0.01s"},
      {"negative", 30, R"(, "moment_interval": -1)", "Cannot form moment windows of -30 frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uuid);
    video(c.uuid, c.fps);
    old_moment(c.uuid);
    if (c.profile) write(out() / fmt::format("{}.profile.json", c.uuid), std::string("{") + kProfileBase + c.profile + "}");
    trace(c.uuid, trace_json(1, 5, "k"));
    auto r = run(c.uuid);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), HasSubstr(c.want_error));
    EXPECT_EQ(chunks(c.uuid), "moment_99:?-?,sentence_0:?-?");
  }

  auto missing = run("no-video-row");
  ASSERT_FALSE(missing.ok());
  // The error chain holds exactly one message.
  EXPECT_EQ(missing.error().chain(), std::vector<std::string>{"Video not found"});

  // A uuid that isn't one plain path name is refused: "." and ".." name directories, and "a/b"
  // holds a separator.
  for (const char* bad : {"..", ".", "a/b"}) {
    auto refused = run(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_THAT(refused.error().message(), HasSubstr("Invalid file_uuid")) << bad;
  }
}

TEST_F(Rule3RunTest, VectorsAreSkippedOrFailWithoutStoppingTheRun) {
  video("vec", 30);
  // One window per trace (300 frames each).
  const char* stored[] = {nullptr, "null", "\"text\"", "[1, \"x\"]", "{\"a\": 1}", "[0.25]", "[]"};
  for (int i = 0; i < 7; ++i) {
    trace("vec", trace_json(i, i * 300, fmt::format("k{}", i)));
    if (stored[i]) embedding("vec", i, stored[i]);
  }
  // The insert of window 5 fails; its vector is still pushed. The upsert of
  // window 6 fails; the run goes on.
  db_.exec("ALTER TABLE chunk ADD CONSTRAINT no_five CHECK (chunk_id <> 'moment_5')");
  qdrant_.set_handler([](const testing::RecordedRequest& r) {
    FakeResponse response;
    // Only the request that carries moment_6 gets a 500 with body "boom".
    if (r.body.find("\"moment_6\"") != std::string::npos) {
      response.status = 500;
      response.body = "boom";
    }
    return response;
  });

  auto created = run("vec");
  ASSERT_TRUE(created.ok()) << created.error().full();
  // Seven windows give six stored moments, because moment_5's insert failed.
  EXPECT_EQ(*created, 6u);
  std::vector<Json> sent = points();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["payload"]["chunk_id"], "moment_5");
  EXPECT_EQ(sent[0]["vector"], Json::parse("[0.25]"));
  EXPECT_EQ(sent[1]["payload"]["chunk_id"], "moment_6");
  // An empty array is still sent as a vector.
  EXPECT_EQ(sent[1]["vector"], Json::array());

  EXPECT_THAT(logs_.matching(" WARN "),
              ElementsAre(HasSubstr("[Rule3-Moment] Failed to store moment_5: new row for relation \"chunk\" "
                                    "violates check constraint \"no_five\""),
                          HasSubstr("[Rule3-Moment] Failed to embed moment_6: Qdrant upsert failed with status "
                                    "500 Internal Server Error: boom")));
  // Only moment_5's upsert succeeded, so 1 is counted as embedded.
  EXPECT_TRUE(logs_.has(" INFO", "[Rule3-Moment] Completed: 6 moments created, 1 embedded for vec"));
}

TEST_F(Rule3RunTest, VideosWithTheSameWindowsKeepSeparatePoints) {
  for (const char* uuid : {"first", "second"}) {
    video(uuid, 30);
    trace(uuid, trace_json(1, 0, "k"));
    embedding(uuid, 1, "[1]");
    ASSERT_TRUE(run(uuid).ok());
  }
  std::vector<Json> sent = points();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["id"], db::point_id("first", "moment_0"));
  EXPECT_EQ(sent[1]["id"], db::point_id("second", "moment_0"));
  // Same window index in two videos: point_id takes the uuid as well as the chunk id, so the ids
  // differ.
  EXPECT_NE(sent[0]["id"], sent[1]["id"]);
}

TEST_F(Rule3RunTest, LogsProgressEveryHundredWindows) {
  video("many", 30);
  // Traces at 0, 300, … 74700 give 250 windows of one trace each.
  for (int i = 0; i < 250; ++i) trace("many", trace_json(i, i * 300, std::nullopt));
  auto created = run("many");
  ASSERT_TRUE(created.ok()) << created.error().full();
  EXPECT_EQ(*created, 250u);
  // Progress is logged at 100 and 200 only; the final count of 250 is not a multiple of 100.
  EXPECT_THAT(logs_.matching("Processed"), ElementsAre(HasSubstr("[Rule3-Moment] Processed 100/250 windows"),
                                                       HasSubstr("[Rule3-Moment] Processed 200/250 windows")));
}

}  // namespace
}  // namespace orvantis::chunk::rule3_moment
