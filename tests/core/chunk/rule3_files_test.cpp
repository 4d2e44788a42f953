// Rule 3's file readers: the trace profiles of a video's directory and the
// moment interval of its profile document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/chunk/rule3_moment.h"
#include "core/chunk/rule3_test_files.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace orvantis::chunk::rule3_moment {
namespace {

namespace fs = std::filesystem;
using ::orvantis::testing::call_or_fail_on_hang;
using ::orvantis::testing::release_fifo_reader;
using ::orvantis::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using test_files::profile_json;
using test_files::trace_json;
using test_files::write;

TEST(Rule3Files, ReadsOneLevelOfTraceDirectoriesSortedStably) {
  TempDir dir("rule3_files");
  const fs::path video = dir / "video";
  write(video / "b" / "trace_profile.json", trace_json(2, 50, "kb"));
  write(video / "a" / "trace_profile.json", trace_json(1, 10, "ka"));
  write(video / "c" / "trace_profile.json", trace_json(3, std::nullopt, "kc"));
  write(video / "d" / "trace_profile.json", "[4, 0, null, \"kd\", null]");  // array form, start 0
  write(video / "bad" / "trace_profile.json", R"({"start_frame": 1})");   // no trace_id
  write(video / "broken" / "trace_profile.json", "{");
  write(video / "not_utf8" / "trace_profile.json", "{\"trace_id\": 9, \"key_frame\": \"\xff\"}");
  write(video / "deep" / "inner" / "trace_profile.json", trace_json(5, 1, "k"));
  fs::create_directories(video / "empty");
  write(video / "trace_profile.json", trace_json(6, 1, "k"));  // a file, not a directory
  write(dir / "elsewhere" / "trace_profile.json", trace_json(7, 20, "k7"));
  fs::create_directory_symlink(dir / "elsewhere", video / "linked");
  fs::create_directories(video / "dir_as_file" / "trace_profile.json");
  fs::create_directories(video / "fifo");
  ASSERT_EQ(::mkfifo((video / "fifo" / "trace_profile.json").c_str(), 0600), 0);

  // The FIFO is skipped like any unreadable trace file, without waiting for a writer.
  auto got = call_or_fail_on_hang([&] { return read_trace_profiles(video); },
                                  [&] { release_fifo_reader(video / "fifo" / "trace_profile.json"); });
  ASSERT_TRUE(got.ok()) << got.error().message();
  std::vector<std::int64_t> ids;
  for (const auto& p : *got) ids.push_back(p.trace_id);
  // 3 (no start) and 4 (start 0) tie at 0 and keep the listing order between them.
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_THAT(std::vector<std::int64_t>(ids.begin() + 2, ids.end()), ElementsAre(1, 7, 2));
  EXPECT_THAT(std::vector<std::int64_t>(ids.begin(), ids.begin() + 2), ::testing::UnorderedElementsAre(3, 4));

  auto missing = read_trace_profiles(dir / "no-such-video");
  ASSERT_TRUE(missing.ok());
  EXPECT_THAT(*missing, IsEmpty());

  write(dir / "plain-file", "x");
  auto not_dir = read_trace_profiles(dir / "plain-file");
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error().message(), "Not a directory (os error 20)");
}

TEST(Rule3Files, MomentIntervalFromTheProfileFile) {
  TempDir dir("rule3_files");
  EXPECT_EQ(*read_moment_interval(dir / "none.profile.json"), 10.0);

  write(dir / "plain.profile.json", profile_json());
  EXPECT_EQ(*read_moment_interval(dir / "plain.profile.json"), 10.0);
  write(dir / "five.profile.json", profile_json(R"(, "moment_interval": 5)"));
  EXPECT_EQ(*read_moment_interval(dir / "five.profile.json"), 5.0);

  write(dir / "bad.profile.json", profile_json(R"(, "moment_interval": "5")"));
  auto bad = read_moment_interval(dir / "bad.profile.json");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), HasSubstr("invalid type: string \"5\", expected f64 at line"));

  fs::create_directories(dir / "dir.profile.json");
  auto directory = read_moment_interval(dir / "dir.profile.json");
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message(), "Is a directory (os error 21)");

  // A sparse document of 100 GiB fails as an unreadable one does.
  write(dir / "huge.profile.json", "");
  fs::resize_file(dir / "huge.profile.json", std::uintmax_t{100} << 30);
  auto huge = read_moment_interval(dir / "huge.profile.json");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "File is larger than the limit of 268435456 bytes");

  // A FIFO is there, so it is read, and fails at once instead of waiting for a writer.
  const fs::path fifo = dir / "fifo.profile.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto from_fifo = call_or_fail_on_hang([&] { return read_moment_interval(fifo); },
                                        [&] { release_fifo_reader(fifo); });
  ASSERT_FALSE(from_fifo.ok());
  EXPECT_EQ(from_fifo.error().message(), "Not a regular file: a FIFO");
}

}  // namespace
}  // namespace orvantis::chunk::rule3_moment
