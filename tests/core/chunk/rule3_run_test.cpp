// Rule 3's whole run, against PostgreSQL and a fake Qdrant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/chunk/rule3_moment.h"
#include "core/chunk/rule3_test_files.h"
#include "core/config.h"
#include "core/db/point_id.h"
#include "support/fake_http_server.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace orvantis::chunk::rule3_moment {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ::orvantis::testing::call_or_fail_on_hang;
using ::orvantis::testing::FakeHttpServer;
using ::orvantis::testing::FakeResponse;
using ::orvantis::testing::LogCapture;
using ::orvantis::testing::release_fifo_reader;
using ::orvantis::testing::ScopedEnv;
using ::orvantis::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using test_files::profile_json;
using test_files::trace_json;
using test_files::write;

// The output directory is a process-wide setting read once, so every test of
// this binary shares one, and each test uses its own video names.
class OutputDirEnvironment : public ::testing::Environment {
 public:
  // Creates the shared output directory and points ORVANTIS_OUTPUT_DIR at it before any test runs.
  // The assertion checks that the configuration really reports this directory, because a value
  // read earlier would send every test's files elsewhere.
  void SetUp() override {
    temp_ = std::make_unique<TempDir>("rule3_output");
    dir = temp_->path();
    env_ = std::make_unique<ScopedEnv>("ORVANTIS_OUTPUT_DIR", dir.string());
    ASSERT_EQ(config::output_dir(), dir.string());
  }
  // Restores the environment variable first, and only then removes the directory. This is the
  // reverse of the order in SetUp.
  void TearDown() override {
    env_.reset();
    temp_.reset();
  }
  // Static so that the fixture's out() can reach it without a handle to the registered environment
  // object.
  static inline fs::path dir;

 private:
  std::unique_ptr<TempDir> temp_;
  std::unique_ptr<ScopedEnv> env_;
};
::testing::Environment* const kOutputDir = ::testing::AddGlobalTestEnvironment(new OutputDirEnvironment);

// Each test gets a fresh database, a fake Qdrant server and a log capture. The Qdrant settings in
// the environment are unset or pointed at the fake server, so the run under test talks only to
// these.
class Rule3RunTest : public ::testing::Test {
 protected:
  fs::path out() const { return OutputDirEnvironment::dir; }
  // The default duration of 60 is what the "duration=60s" start log checks expect. The path and
  // name columns get placeholder values.
  void video(const std::string& uuid, double fps, double duration = 60) {
    db_.exec("INSERT INTO videos (file_uuid, file_path, file_name, fps, duration) VALUES ($1, 'p', 'n', $2, $3)",
             {pg::Param::text(uuid), pg::Param::float8(fps), pg::Param::float8(duration)});
  }
  // Writes each trace into its own numbered subdirectory (t1, t2, ...) under the video's
  // directory. The counter belongs to the fixture and is shared by all videos in one test, so
  // names never collide within a test.
  void trace(const std::string& uuid, const std::string& text) {
    write(out() / uuid / fmt::format("t{}", ++traces_) / "trace_profile.json", text);
  }
  // The JSON goes in as text and is cast to jsonb, so tests can store values that are not number
  // arrays, such as null, a string or an object.
  void embedding(const std::string& uuid, std::int64_t trace_id, const std::string& json) {
    db_.exec("INSERT INTO trace_profiles (file_uuid, trace_id, vlm_embedding) VALUES ($1, $2, $3::jsonb)",
             {pg::Param::text(uuid), pg::Param::int8(trace_id), pg::Param::text(json)});
  }
  // Seeds a frameless moment and a frameless sentence chunk. Afterwards, "moment_99" shows whether
  // the run deleted old moments, and "sentence_0" shows that other chunk types survive.
  void old_moment(const std::string& uuid) {
    db_.exec("INSERT INTO chunk (file_uuid, chunk_id, chunk_type) VALUES ($1, 'moment_99', 'moment'), "
             "($1, 'sentence_0', 'sentence')",
             {pg::Param::text(uuid)});
  }
  // "chunk_id:start-end" of the video's chunks, by chunk id ("?" for NULL).
  std::string chunks(const std::string& uuid) {
    // Sorting is by chunk_id as text, so two-digit window numbers would sort between one-digit
    // ones. Missing frames print as "?".
    return db_.scalar("SELECT string_agg(chunk_id || ':' || coalesce(start_frame::text, '?') || '-' || "
                      "coalesce(end_frame::text, '?'), ',' ORDER BY chunk_id) FROM chunk WHERE file_uuid = $1",
                      {pg::Param::text(uuid)});
  }
  // The points sent to Qdrant: (id, payload) per request.
  std::vector<Json> points() {
    std::vector<Json> out;
    // Keeps only the first point of each request body, so each upsert is taken to carry one point.
    // The result follows the order of the requests.
    for (const auto& r : qdrant_.requests()) out.push_back(Json::parse(r.body)["points"][0]);
    return out;
  }
  Result<std::size_t> run(const std::string& uuid) {
    // Wraps the test database's pool on every call, so each run sees the rows the test has just
    // inserted.
    return execute_rule3_moment(db::PostgresDb::from_pool(db_.pool()), uuid);
  }

  testing::TestDatabase db_;
  FakeHttpServer qdrant_;
  // Clears DATABASE_SCHEMA and the Qdrant key and collection variables for the test. With the
  // collection unset, requests go to "orvantis_rule1".
  ScopedEnv schema_{"DATABASE_SCHEMA", std::nullopt};
  ScopedEnv api_key_{"QDRANT_API_KEY", std::nullopt};
  ScopedEnv api_key_file_{"QDRANT_API_KEY_FILE", std::nullopt};
  ScopedEnv collection_{"QDRANT_COLLECTION", std::nullopt};
  // Declared after qdrant_, so the fake server already exists when its URL is read; members are
  // initialised in declaration order.
  ScopedEnv qdrant_url_{"QDRANT_URL", qdrant_.url()};
  LogCapture logs_;
  int traces_ = 0;
};

// At 30 fps with no profile file a window is 300 frames. Start frame 299 falls in window 0, frames
// 300, 305 and 310 fall in window 1, and frame 1000 falls in window 3, since 1000 / 300 = 3.
TEST_F(Rule3RunTest, WritesOneMomentPerWindowAndPushesItsVector) {
  video("v30", 30, 61.5);
  old_moment("v30");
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
  // Three windows hold traces. Window 2 has none and is not written, and the trace with no start
  // frame is dropped.
  EXPECT_EQ(*created, 3u);
  // With no profile file the windows are 10 s: 300 frames at 30 fps. The old
  // moment is gone; other chunk types stay.
  EXPECT_EQ(chunks("v30"), "moment_0:0-300,moment_1:300-600,moment_3:900-1200,sentence_0:?-?");

  pg::Rows rows = db_.exec(
      "SELECT chunk_type, text_content, content::text, fps, start_time, end_time FROM chunk "
      "WHERE file_uuid = 'v30' AND chunk_type = 'moment' ORDER BY chunk_id");
  ASSERT_EQ(rows.size(), 3);
  // Trace 4 lies in window 1 but has no key frame, so neither its text nor its entry appears.
  EXPECT_EQ(*rows[1].get<std::string>(1), "a person walks dark night sky");
  EXPECT_EQ(Json::parse(*rows[1].get<std::string>(2)),
            Json::parse(R"({"key_frames": [{"trace_id": 2, "key_frame": "k2.jpg"},
                                           {"trace_id": 3, "key_frame": "k3.jpg"}]})"));
  EXPECT_EQ(*rows[1].get<double>(3), 30.0);
  // Times are frames divided by fps: 300 / 30 = 10 s and 600 / 30 = 20 s.
  EXPECT_EQ(*rows[1].get<double>(4), 10.0);
  EXPECT_EQ(*rows[1].get<double>(5), 20.0);
  // A window whose profiles have no key frame: empty lists, empty text.
  EXPECT_EQ(*rows[2].get<std::string>(1), "");
  EXPECT_EQ(Json::parse(*rows[2].get<std::string>(2)), Json::parse(R"({"key_frames": []})"));

  // Window 0 and 1 have stored embeddings; window 3 has no trace.
  std::vector<Json> sent = points();
  // Window 1's vector comes from trace 2, the only one of its traces with a stored embedding.
  // Window 3's trace has no embedding, so nothing is sent for it.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(qdrant_.requests()[0].target, "/collections/orvantis_rule1/points?wait=true");
  EXPECT_EQ(sent[0]["id"], db::point_id("v30", "moment_0"));
  EXPECT_EQ(sent[0]["vector"], Json::parse("[0.5, -1, 2.25]"));
  EXPECT_EQ(sent[0]["payload"].dump(),
            R"({"file_uuid":"v30","chunk_id":"moment_0","chunk_type":"moment","window_index":0,)"
            R"("text_content":"a red car","key_frames":["k1.jpg"]})");
  EXPECT_EQ(sent[1]["id"], db::point_id("v30", "moment_1"));
  EXPECT_EQ(sent[1]["payload"]["key_frames"], Json::parse(R"(["k2.jpg", "k3.jpg"])"));

  // The logged duration comes from the videos row. It does not limit the windows: window 3 ends at
  // 40 s, within 61.5 s here.
  EXPECT_TRUE(logs_.has(" INFO", "[Rule3-Moment] Starting for v30 interval=10s duration=61.5s"));
  EXPECT_TRUE(logs_.has(" INFO", "[Rule3-Moment] Completed: 3 moments created, 2 embedded for v30"));
}

// The window length in frames is the interval times fps, truncated.
TEST_F(Rule3RunTest, IntervalComesFromTheProfileAndFramesFromTheVideo) {
  struct Case {
    const char* uuid;
    double fps;
    const char* profile;  // nullptr: no profile file
    std::int64_t first, second;  // the traces' start frames
    const char* want_chunks;
    const char* want_start;
  };
  // Worked numbers per case. For "ntsc", 10 × 29.97 = 299.7 truncates to 299, so frame 299 already
  // opens window 1. For "no-interval", a profile without the key falls back to 10 s. For "short",
  // 2.5 × 30 = 75 frames, so 299 / 75 = 3 and 300 / 75 = 4.
  const Case cases[] = {
      {"ntsc", 29.97, nullptr, 298, 299, "moment_0:0-299,moment_1:299-598", "interval=10s"},
      {"no-interval", 30, "", 299, 300, "moment_0:0-300,moment_1:300-600", "interval=10s"},
      {"short", 30, R"(, "moment_interval": 2.5)", 299, 300, "moment_3:225-300,moment_4:300-375", "interval=2.5s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uuid);
    video(c.uuid, c.fps);
    if (c.profile) write(out() / fmt::format("{}.profile.json", c.uuid), profile_json(c.profile));
    trace(c.uuid, trace_json(1, c.first, "k"));
    trace(c.uuid, trace_json(2, c.second, "k"));
    auto created = run(c.uuid);
    ASSERT_TRUE(created.ok()) << created.error().full();
    EXPECT_EQ(*created, 2u);
    EXPECT_EQ(chunks(c.uuid), c.want_chunks);
    EXPECT_TRUE(logs_.contains(fmt::format("Starting for {} {} duration=60s", c.uuid, c.want_start)));
  }
}

// Covers three inputs: no trace directory, a trace file that does not parse as a trace, and traces
// that parse but have no start frame. Only the last one deletes the old moments.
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
  // "{}" is valid JSON but is not read as a trace. The run still succeeds and finds nothing, so
  // the old moments stay.
  trace("unreadable", "{}");
  ASSERT_TRUE(run("unreadable").ok());
  EXPECT_EQ(chunks("unreadable"), "moment_99:?-?,sentence_0:?-?");

  // Traces without start frames: the old moments go, none is written.
  video("unstarted", 30);
  old_moment("unstarted");
  trace("unstarted", trace_json(1, std::nullopt, "k"));
  auto unstarted = run("unstarted");
  ASSERT_TRUE(unstarted.ok()) << unstarted.error().full();
  EXPECT_EQ(*unstarted, 0u);
  EXPECT_EQ(chunks("unstarted"), "sentence_0:?-?");
  EXPECT_THAT(qdrant_.requests(), IsEmpty());
}

// Every case fails validation before any chunk is removed. That is checked by moment_99 and
// sentence_0 surviving.
TEST_F(Rule3RunTest, FailuresBeforeTheDeletionChangeNothing) {
  struct Case {
    const char* uuid;
    double fps;
    const char* profile;  // nullptr: no profile file
    const char* want_error;
  };
  // Worked products: 0.01 × 30 = 0.3 truncates to 0, and -1 × 30 = -30. In "negative-both", -10 ×
  // -25 = 250 looks valid but is refused, so the signs of the interval and the fps are checked as
  // well as the product.
  const Case cases[] = {
      {"bad-profile", 30, R"(, "moment_interval": "ten")", "invalid type: string \"ten\", expected f64 at line"},
      {"zero-fps", 0, nullptr, "Cannot form moment windows of 0 frames (interval 10s at 0 fps)"},
      {"sub-frame", 30, R"(, "moment_interval": 0.01)", "Cannot form moment windows of 0 frames (interval 0.01s"},
      {"negative", 30, R"(, "moment_interval": -1)", "Cannot form moment windows of -30 frames"},
      // Their product is positive, but neither is on its own.
      {"negative-both", -25, R"(, "moment_interval": -10)",
       "Cannot form moment windows of 250 frames (interval -10s at -25 fps)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uuid);
    video(c.uuid, c.fps);
    old_moment(c.uuid);
    if (c.profile) write(out() / fmt::format("{}.profile.json", c.uuid), profile_json(c.profile));
    trace(c.uuid, trace_json(1, 5, "k"));
    auto r = run(c.uuid);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), HasSubstr(c.want_error));
    EXPECT_EQ(chunks(c.uuid), "moment_99:?-?,sentence_0:?-?");
  }

  auto missing = run("no-video-row");
  ASSERT_FALSE(missing.ok());
  // A missing videos row yields a single-entry error chain.
  EXPECT_EQ(missing.error().chain(), std::vector<std::string>{"Video not found"});

  // Refuses names that are path components, contain a separator, or look like a command-line
  // option.
  for (const char* bad : {"..", ".", "a/b", "--help"}) {
    auto refused = run(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_THAT(refused.error().message(), HasSubstr("Invalid file_uuid")) << bad;
  }
}

TEST_F(Rule3RunTest, AnEmptyFileUuidIsRefusedNotReadAsTheWholeOutputDirectory) {
  // Joined to the output directory, "" names the directory itself, whose
  // subdirectories are the trace directories of other videos.
  video("", 30);
  // With an empty uuid, the trace lands directly under the output directory. Reading it would pull
  // in every video's trace subdirectories.
  trace("", trace_json(1, 0, "k"));  // "{OUTPUT_DIR}/t1/trace_profile.json"
  auto refused = run("");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), R"(Invalid file_uuid "": it must not be empty)");
  EXPECT_EQ(chunks(""), "");
  EXPECT_THAT(qdrant_.requests(), IsEmpty());
}

// Window ends that would pass the largest int64 frame are clamped to that frame rather than
// overflowing.
TEST_F(Rule3RunTest, WindowsAtTheTopOfTheFrameRangeEndThere) {
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  // Worked bounds: kTopWindow × 300 is at most kLast, but adding another 300 would exceed it. So
  // the window holding frame kLast - 1 ends at kLast, which makes it shorter than 300 frames.
  constexpr std::int64_t kTopWindow = kLast / 300;  // the window of a trace at the last frames, at 300 frames
  struct Case {
    const char* uuid;
    const char* profile;  // nullptr: no profile file
    std::int64_t first, second;  // the traces' start frames
    std::string want_chunks;
  };
  // For "huge-interval", 1e300 × 30 frames does not fit in int64 and acts as a window of kLast
  // frames. Frame 5 falls in window 0 (0 to kLast), and frame kLast falls in window 1, which
  // starts and ends at kLast.
  const Case cases[] = {
      {"top-of-range", nullptr, 0, kLast - 1,
       fmt::format("moment_0:0-300,moment_{}:{}-{}", kTopWindow, kTopWindow * 300, kLast)},
      {"huge-interval", R"(, "moment_interval": 1e300)", 5, kLast, fmt::format("moment_0:0-{0},moment_1:{0}-{0}", kLast)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uuid);
    video(c.uuid, 30);
    if (c.profile) write(out() / fmt::format("{}.profile.json", c.uuid), profile_json(c.profile));
    trace(c.uuid, trace_json(1, c.first, "k1"));
    trace(c.uuid, trace_json(2, c.second, "k2"));
    embedding(c.uuid, 2, "[1]");
    auto created = run(c.uuid);
    ASSERT_TRUE(created.ok()) << created.error().full();
    EXPECT_EQ(*created, 2u);
    EXPECT_EQ(chunks(c.uuid), c.want_chunks);
    // Confirms that clamping never leaves a window ending before it starts, in frames or in
    // seconds.
    EXPECT_EQ(db_.scalar("SELECT bool_and(end_frame >= start_frame AND end_time >= start_time) FROM chunk "
                         "WHERE file_uuid = $1",
                         {pg::Param::text(c.uuid)}),
              "t");
  }
  // The windows at the top still get their vectors.
  EXPECT_EQ(points().size(), 2u);
}

// call_or_fail_on_hang gets a second callback that releases the FIFO's reader. A blocked open
// therefore fails the test instead of hanging it.
TEST_F(Rule3RunTest, AFifoInPlaceOfAFileNeverStallsTheRun) {
  // In place of the profile document: the run fails at once and changes nothing.
  video("fifo-profile", 30);
  old_moment("fifo-profile");
  trace("fifo-profile", trace_json(1, 5, "k"));
  const fs::path profile = out() / "fifo-profile.profile.json";
  ASSERT_EQ(::mkfifo(profile.c_str(), 0600), 0);
  auto failed = call_or_fail_on_hang([&] { return run("fifo-profile"); }, [&] { release_fifo_reader(profile); });
  ASSERT_FALSE(failed.ok());
  // A FIFO as the profile stops the whole run before any deletion.
  EXPECT_EQ(failed.error().message(), "Not a regular file: a FIFO");
  EXPECT_EQ(chunks("fifo-profile"), "moment_99:?-?,sentence_0:?-?");

  // In place of a trace file: that trace is skipped, the others make moments.
  video("fifo-trace", 30);
  trace("fifo-trace", trace_json(1, 5, "k"));
  // The "fifo" directory is made directly rather than through trace(), so the counter is not
  // affected. Only t1 yields a moment.
  const fs::path trace_file = out() / "fifo-trace" / "fifo" / "trace_profile.json";
  fs::create_directories(trace_file.parent_path());
  ASSERT_EQ(::mkfifo(trace_file.c_str(), 0600), 0);
  auto created = call_or_fail_on_hang([&] { return run("fifo-trace"); }, [&] { release_fifo_reader(trace_file); });
  ASSERT_TRUE(created.ok()) << created.error().full();
  EXPECT_EQ(*created, 1u);
  EXPECT_EQ(chunks("fifo-trace"), "moment_0:0-300");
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
  // Requests for any other moment get the default FakeResponse.
  qdrant_.set_handler([](const testing::RecordedRequest& r) {
    FakeResponse response;
    if (r.body.find("\"moment_6\"") != std::string::npos) {
      response.status = 500;
      response.body = "boom";
    }
    return response;
  });

  auto created = run("vec");
  ASSERT_TRUE(created.ok()) << created.error().full();
  EXPECT_EQ(*created, 6u);
  std::vector<Json> sent = points();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["payload"]["chunk_id"], "moment_5");
  EXPECT_EQ(sent[0]["vector"], Json::parse("[0.25]"));
  EXPECT_EQ(sent[1]["payload"]["chunk_id"], "moment_6");
  EXPECT_EQ(sent[1]["vector"], Json::array());

  EXPECT_THAT(logs_.matching(" WARN "),
              ElementsAre(HasSubstr("[Rule3-Moment] Failed to store moment_5: new row for relation \"chunk\" "
                                    "violates check constraint \"no_five\""),
                          HasSubstr("[Rule3-Moment] Failed to embed moment_6: Qdrant upsert failed with status "
                                    "500 Internal Server Error: boom")));
  // Only moment_5's upsert succeeds, so one window counts as embedded. Both failures become
  // warnings and the run still returns ok.
  EXPECT_TRUE(logs_.has(" INFO", "[Rule3-Moment] Completed: 6 moments created, 1 embedded for vec"));
}

// Both videos produce "moment_0". Their point ids differ because the id is derived from the file
// uuid as well as the chunk id.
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
  EXPECT_NE(sent[0]["id"], sent[1]["id"]);
}

// Progress is logged at each multiple of 100 windows. With 250 windows that means 100 and 200,
// with no line at the end count.
TEST_F(Rule3RunTest, LogsProgressEveryHundredWindows) {
  video("many", 30);
  for (int i = 0; i < 250; ++i) trace("many", trace_json(i, i * 300, std::nullopt));
  auto created = run("many");
  ASSERT_TRUE(created.ok()) << created.error().full();
  EXPECT_EQ(*created, 250u);
  EXPECT_THAT(logs_.matching("Processed"), ElementsAre(HasSubstr("[Rule3-Moment] Processed 100/250 windows"),
                                                       HasSubstr("[Rule3-Moment] Processed 200/250 windows")));
}

}  // namespace
}  // namespace orvantis::chunk::rule3_moment
