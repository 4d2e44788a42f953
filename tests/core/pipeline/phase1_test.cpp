#include "core/pipeline/phase1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/log_capture.h"
#include "support/scoped_cwd.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvantis::pipeline {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Each test runs in a fresh directory, /bin/sh standing in for the
// interpreter; the working directory and the variables are put back.
class Phase1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "scripts");
    // Records its arguments and whether it was given a UUID, then exits with
    // the code in exit_code.txt.
    write_file(dir_ / "scripts" / "release_pack.py",
               "for a in \"$@\"; do echo \"$a\"; done > args.txt\n"
               "echo \"UUID=${UUID-unset}\" >> args.txt\n"
               "echo RELEASE_P1_packing\n"
               "exit $(cat exit_code.txt 2>/dev/null || echo 0)\n");
  }

  TempDir dir_;
  testing::ScopedCwd cwd_{dir_.path()};
  ScopedEnv python_{"ORVANTIS_PYTHON_PATH", "/bin/sh"};
  ScopedEnv scripts_{"ORVANTIS_SCRIPTS_DIR", (dir_ / "scripts").string()};
  ScopedEnv uuid_{"UUID", std::nullopt};
  testing::LogCapture log_;
};

TEST_F(Phase1Test, RunsTheReleasePackWithExactlyItsFourArguments) {
  Status ran = run_phase1("vid-1");
  ASSERT_TRUE(ran.ok()) << ran.error().full();
  EXPECT_EQ(testing::read_text("args.txt"), "--phase\n1\n--file-uuid\nvid-1\nUUID=unset\n");
  EXPECT_TRUE(log_.has(" INFO", "[RELEASE_P1] RELEASE_P1_packing"));
  EXPECT_TRUE(log_.contains("Phase 1 release packaged for vid-1"));
  // Nothing was taken for an output file: no rename of the phase number.
  EXPECT_FALSE(fs::exists("1"));
}

TEST_F(Phase1Test, FailuresCarryTheStepsOwnMessage) {
  write_file(dir_ / "exit_code.txt", "3");
  Status ran = run_phase1("vid-1");
  ASSERT_FALSE(ran.ok());
  EXPECT_THAT(ran.error().chain(),
              ElementsAre("Phase 1 release pack failed", "release_pack.py exited with: exit status: 3"));
  EXPECT_FALSE(log_.contains("Phase 1 release packaged"));

  ScopedEnv missing("ORVANTIS_PYTHON_PATH", "/no/python3.11");
  ran = run_phase1("vid-1");
  ASSERT_FALSE(ran.ok());
  EXPECT_THAT(ran.error().chain(), ElementsAre("Failed to create PythonExecutor", StartsWith("Python not found at")));
}

// The uuid is the script's argument, which it joins to its output folder:
// a name that is not one entry of that folder, or that reads as an option,
// fails the step like a failed run, and the script never starts.
TEST_F(Phase1Test, RefusesAFileUuidThatIsNoPlainNameBeforeTheScriptStarts) {
  const std::string tail = R"(: it must not contain "/" or a NUL byte, nor be "." or "..")";
  struct Case {
    const char* name;
    std::string uuid;
    std::string error;
  } cases[] = {
      {"empty", "", R"(Invalid file_uuid "": it must not be empty)"},
      {"dot", ".", R"(Invalid file_uuid ".")" + tail},
      {"dot dot", "..", R"(Invalid file_uuid "..")" + tail},
      {"climbs out", "../../etc", R"(Invalid file_uuid "../../etc")" + tail},
      {"separator", "a/b", R"(Invalid file_uuid "a/b")" + tail},
      {"option", "--help", R"(Invalid file_uuid "--help": it must not start with "-")"},
  };
  for (const Case& c : cases) {
    Status ran = run_phase1(c.uuid);
    ASSERT_FALSE(ran.ok()) << c.name;
    EXPECT_THAT(ran.error().chain(), ElementsAre("Phase 1 release pack failed", c.error)) << c.name;
    EXPECT_FALSE(fs::exists("args.txt")) << c.name;
    fs::remove("args.txt");
  }
  EXPECT_FALSE(log_.contains("RELEASE_P1_packing"));
  EXPECT_FALSE(log_.contains("Phase 1 release packaged"));
}

}  // namespace
}  // namespace orvantis::pipeline
