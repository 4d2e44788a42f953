/*
 * Tests how OutputDir builds its directories from the environment and its output file names, and
 * which names check_file_uuid_for_path accepts. The fixture pins the executable path before each
 * test and resets it after, and gives the three ORVANTIS_ variables no value through ScopedEnv.
 * Each table test runs its rows in a loop and names the failing row in the message.
 */
#include "core/storage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/path_utils.h"
#include "support/scoped_env.h"

namespace orvantis::storage {
namespace {

using ::orvantis::testing::ScopedEnv;

class OutputDirTest : public ::testing::Test {
 protected:
  // The backup default is derived from this path's directory, so pinning it makes the expected
  // "/srv/app/bin/var/backup" fixed.
  void SetUp() override { path_utils::set_executable_path_for_testing("/srv/app/bin/pipeline_worker"); }
  // Reset so the pinned path does not leak into other tests.
  void TearDown() override { path_utils::reset_executable_path_for_testing(); }

  ScopedEnv output_dir_{"ORVANTIS_OUTPUT_DIR", std::nullopt};
  ScopedEnv backup_enabled_{"ORVANTIS_BACKUP_ENABLED", std::nullopt};
  ScopedEnv backup_dir_{"ORVANTIS_BACKUP_DIR", std::nullopt};
};

TEST_F(OutputDirTest, FromTheEnvironment) {
  OutputDir d = OutputDir::make();
  EXPECT_EQ(d.base_dir().string(), "./output");
  // With no variable set, the backup directory is var/backup under the executable's directory,
  // /srv/app/bin.
  EXPECT_EQ(d.backup_dir().string(), "/srv/app/bin/var/backup");
  EXPECT_FALSE(d.backup_enabled());

  // With no executable path known, the backup directory falls back to the relative "var/backup".
  path_utils::set_executable_path_for_testing(std::nullopt);
  EXPECT_EQ(OutputDir::make().backup_dir().string(), "var/backup");

  {
    // The inner scope ends these values before the loop below.
    ScopedEnv output("ORVANTIS_OUTPUT_DIR", "/data/out");
    ScopedEnv backup("ORVANTIS_BACKUP_DIR", "/data/bak");
    ScopedEnv enabled("ORVANTIS_BACKUP_ENABLED", "true");
    d = OutputDir::make();
    EXPECT_EQ(d.base_dir().string(), "/data/out");
    EXPECT_EQ(d.backup_dir().string(), "/data/bak");
    EXPECT_TRUE(d.backup_enabled());
  }

  // Only the exact lowercase "true" turns backup on: a digit, upper case, a trailing blank and the
  // empty string all leave it off.
  for (const char* v : {"1", "TRUE", "true ", ""}) {
    ScopedEnv enabled("ORVANTIS_BACKUP_ENABLED", v);
    // The value is quoted so a blank or empty case is visible in the failure.
    EXPECT_FALSE(OutputDir::make().backup_enabled()) << '"' << v << '"';
  }
}

TEST_F(OutputDirTest, GetOutputPath) {
  // Built directly, so the environment plays no part in these rows.
  OutputDir d("./output", "var/backup", false);
  struct Row {
    const char* name;
    std::string uuid;
    std::string suffix;
    const char* want;  // path, or the error message
  } rows[] = {
      {"uuid and suffix", "3f2c9a10-1b2c-4d5e-8f90-123456789abc", "asrx.json",
       "./output/3f2c9a10-1b2c-4d5e-8f90-123456789abc.asrx.json"},
      {"dots inside the name stay", "a..b", "asrx.json", "./output/a..b.asrx.json"},
      {"nul byte refused", std::string("abc\0/../x", 9), "asrx.json",
       "Invalid output file name \"abc\\0/../x.asrx.json\": it holds a NUL byte"},
      {"separator refused", "../../etc/passwd", "asrx.json",
       "Invalid output file name \"../../etc/passwd.asrx.json\": it holds a path separator"},
      {"separator in suffix refused", "u", "x/y", "Invalid output file name \"u.x/y\": it holds a path separator"},
      {"dot dot refused", ".", "", "Invalid output file name \"..\": it names a directory"},
      {"empty uuid refused", "", "asrx.json", "Invalid output file name \".asrx.json\": its uuid is empty"},
      {"empty uuid and suffix refused", "", "", "Invalid output file name \".\": its uuid is empty"},
  };
  // The file name is uuid + "." + suffix: uuid "." with an empty suffix gives "..", and an empty
  // uuid gives ".asrx.json". The NUL row also holds "/", yet the NUL message is expected, and the
  // NUL shows as \0 in the text.
  for (const Row& r : rows) {
    auto p = d.get_output_path(r.uuid, r.suffix);
    // One string compares either outcome: the path on success, the error message on failure.
    EXPECT_EQ(p.ok() ? p->string() : p.error().message(), r.want) << r.name;
  }
}

TEST(CheckFileUuidForPath, TakesOnlyNamesOfOneEntryInTheOutputDirectory) {
  // Shared ending of every message that refuses a name for its form rather than for being empty or
  // starting with "-".
  const std::string tail = R"(: it must not contain "/" or a NUL byte, nor be "." or "..")";
  struct Row {
    const char* name;
    std::string uuid;
    std::string want;  // "" when accepted, else the error message
  } rows[] = {
      {"uuid", "3f2c9a10-1b2c-4d5e-8f90-123456789abc", ""},
      {"dots inside", "a..b", ""},
      {"leading dot", ".hidden", ""},
      {"empty names the directory itself", "", R"(Invalid file_uuid "": it must not be empty)"},
      {"dot", ".", R"(Invalid file_uuid ".")" + tail},
      {"dot dot", "..", R"(Invalid file_uuid "..")" + tail},
      {"separator", "a/b", R"(Invalid file_uuid "a/b")" + tail},
      {"nul byte", std::string("a\0b", 3), R"(Invalid file_uuid "a\0b")" + tail},
      {"dash inside", "a-b", ""},
      // The uuid is also a script argument, where a leading "-" reads as an option.
      {"leading dash", "--help", R"(Invalid file_uuid "--help": it must not start with "-")"},
      {"single dash", "-", R"(Invalid file_uuid "-": it must not start with "-")"},
  };
  for (const Row& r : rows) {
    Status checked = check_file_uuid_for_path(r.uuid);
    // An accepted name yields "", which matches the rows' "accepted" marker.
    EXPECT_EQ(checked.ok() ? "" : checked.error().message(), r.want) << r.name;
  }
}

}  // namespace
}  // namespace orvantis::storage
