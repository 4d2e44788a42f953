#include "core/processor/python_executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "support/log_capture.h"
#include "support/scoped_cwd.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvantis::processor {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The digest the real tool gives for `path`.
std::string sha256_of(const fs::path& path) {
  std::string cmd = "shasum -a 256 '" + path.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[128] = {};
  const std::size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return std::string(buf, n);
}

// The face variables start unset; whatever a test sets is put back.
class PythonExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir_ / "job.py", "print('hi')\n"); }
  PythonExecutor executor(std::map<std::string, std::string> checksums) const {
    return PythonExecutor("/bin/sh", dir_.path(), std::move(checksums));
  }

  TempDir dir_;
  ScopedEnv face_confidence_{"FACE_MIN_CONFIDENCE", std::nullopt};
  ScopedEnv face_size_{"FACE_MIN_SIZE", std::nullopt};
  ScopedEnv face_quality_{"FACE_MIN_CAPTURE_QUALITY", std::nullopt};
  testing::LogCapture log_;
};

TEST_F(PythonExecutorTest, CreateChecksTheInterpreterAndTheScriptsDirectory) {
  struct Case {
    const char* name;
    std::string python;
    std::string scripts;
    std::string want;  // "" for success
  } const cases[] = {
      {"both there", "/bin/sh", dir_.path().string(), ""},
      {"a directory passes as the interpreter", "/tmp", dir_.path().string(), ""},
      {"empty interpreter path", "", dir_.path().string(), "Python not found at  (set ORVANTIS_PYTHON_PATH env var)"},
      {"missing interpreter", "/no/python3.11", dir_.path().string(),
       "Python not found at /no/python3.11 (set ORVANTIS_PYTHON_PATH env var)"},
      {"missing scripts directory", "/bin/sh", "/no/scripts",
       "Scripts directory not found at \"/no/scripts\" (set ORVANTIS_SCRIPTS_DIR env var)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv python("ORVANTIS_PYTHON_PATH", c.python);
    ScopedEnv scripts("ORVANTIS_SCRIPTS_DIR", c.scripts);
    auto made = PythonExecutor::create();
    if (c.want.empty()) {
      ASSERT_TRUE(made.ok()) << made.error().full();
      EXPECT_EQ(made->python_path(), c.python);
      EXPECT_EQ(made->scripts_dir(), fs::path(c.scripts));
    } else {
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error().message(), c.want);
    }
  }
}

TEST_F(PythonExecutorTest, ManifestLines) {
  write_file(dir_ / "checksums.sha256",
             "aaa  ./one.py\r\n"
             "\n"
             "   \t  \n"
             "bbb  ./two.py\n"
             "ccc  ./two.py\n"                // the later line wins
             "ddd *./binary.py\n"             // binary-mode form keeps its asterisk
             "eee  three.py\n"                // no "./": kept, matches no script
             "fff\t./tabbed.py\n"             // no blank: skipped
             "nameless \n"                    // no name: skipped
             "  ggg   ./spaced name.py  \n"  // trimmed at both ends
             "hhh  ./last.py");               // no final line feed
  EXPECT_THAT(load_checksums(dir_.path()),
              ElementsAre(Pair("*./binary.py", "ddd"), Pair("./last.py", "hhh"), Pair("./one.py", "aaa"),
                          Pair("./spaced name.py", "ggg"), Pair("./two.py", "ccc"), Pair("three.py", "eee")));
  EXPECT_TRUE(log_.has("INFO", "[CHECKSUMS] Loaded 6 entries from checksums.sha256"));
}

TEST_F(PythonExecutorTest, UnreadableManifestDisablesTheChecks) {
  struct Case {
    const char* name;
    const char* bytes;  // nullptr: no manifest
    const char* why;
  } const cases[] = {
      {"missing", nullptr, "No such file or directory (os error 2)"},
      {"not UTF-8", "aaa  ./x.py\xff\n", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "checksums.sha256");
    if (c.bytes) write_file(dir_ / "checksums.sha256", c.bytes);
    EXPECT_TRUE(load_checksums(dir_.path()).empty());
    EXPECT_TRUE(log_.has(" WARN", std::string("[CHECKSUMS] Could not load checksums.sha256: ") + c.why +
                                      " — integrity checks disabled"));
  }
}

TEST_F(PythonExecutorTest, IntegrityCheckAgainstTheRealTool) {
  const std::string digest = sha256_of(dir_ / "job.py");
  ASSERT_EQ(digest.size(), 64u);
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  ASSERT_NE(upper, digest);
  const std::string wrong(64, '0');
  struct Case {
    const char* name;
    std::map<std::string, std::string> checksums;
    std::string script;
    std::string want;  // "" for success
  } const cases[] = {
      {"no manifest", {}, "job.py", ""},
      {"no entry", {{"./other.py", wrong}}, "job.py", ""},
      {"match", {{"./job.py", digest}}, "job.py", ""},
      {"mismatch", {{"./job.py", wrong}}, "job.py",
       "Script integrity check FAILED for job.py: hash mismatch\n  Expected: " + wrong + "\n  Actual:   " + digest +
           "\n  Run: bash scripts/setup/check_orvantis.sh"},
      {"digest in capitals", {{"./job.py", upper}}, "job.py",
       "Script integrity check FAILED for job.py: hash mismatch\n  Expected: " + upper + "\n  Actual:   " + digest +
           "\n  Run: bash scripts/setup/check_orvantis.sh"},
      {"entry for a script the tool cannot read", {{"./gone.py", wrong}}, "gone.py",
       "Script integrity check FAILED for gone.py: hash mismatch\n  Expected: " + wrong +
           "\n  Actual:   \n  Run: bash scripts/setup/check_orvantis.sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status checked = executor(c.checksums).verify_script_integrity(c.script);
    if (c.want.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().full();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().full(), c.want);  // no cause beneath
    }
  }
  EXPECT_EQ(log_.matching("[INTEGRITY] job.py not in checksums.sha256 manifest — skipping verification").size(), 2u);
  EXPECT_TRUE(log_.has("DEBUG", "[INTEGRITY] job.py checksum OK"));
}

// shasum escapes a path that holds a backslash or a line feed and marks its
// line with a leading backslash; the manifest still names the script
// "./<file name>", as written from within the scripts directory.
TEST_F(PythonExecutorTest, IntegrityCheckOfAScriptWhosePathTheToolEscapes) {
  const std::string digest = sha256_of(dir_ / "job.py");
  ASSERT_EQ(digest.size(), 64u);
  for (const char* name : {"back\\slash", "line\nfeed"}) {
    SCOPED_TRACE(name);
    const fs::path scripts = dir_ / name;
    fs::create_directory(scripts);
    fs::copy_file(dir_ / "job.py", scripts / "job.py");
    write_file(scripts / "checksums.sha256", digest + "  ./job.py\n");
    PythonExecutor runner("/bin/sh", scripts, load_checksums(scripts));
    Status checked = runner.verify_script_integrity("job.py");
    EXPECT_TRUE(checked.ok()) << checked.error().full();
  }
}

TEST_F(PythonExecutorTest, IntegrityCheckFailsWhenTheToolCannotRun) {
  ScopedEnv path("PATH", dir_.path().string());  // no shasum there
  Status checked = executor({{"./job.py", std::string(64, '0')}}).verify_script_integrity("job.py");
  ASSERT_FALSE(checked.ok());
  EXPECT_THAT(checked.error().chain(),
              ElementsAre("Failed to run shasum for integrity check", "No such file or directory (os error 2)"));
}

TEST_F(PythonExecutorTest, FaceSettingsFromTheWorkersEnvironmentAsWritten) {
  FaceSettings none = get_face_settings();
  EXPECT_FALSE(none.min_confidence || none.min_size || none.min_capture_quality);

  ScopedEnv size("FACE_MIN_SIZE", "not a number");
  ScopedEnv quality("FACE_MIN_CAPTURE_QUALITY", "");
  FaceSettings set = get_face_settings();
  EXPECT_EQ(set.min_confidence, std::nullopt);
  EXPECT_EQ(set.min_size, "not a number");
  EXPECT_EQ(set.min_capture_quality, "");
}

TEST_F(PythonExecutorTest, FaceSettingsTakeTheWorkersVariableFirstThenTheFaceEntry) {
  // The configuration is read once per process, from the working directory.
  fs::create_directory(dir_ / "config");
  write_file(dir_ / "config" / "admin_config.json",
             R"({"version":"1","vlm_prompts":{},"llm_config":{},"processor_config":{},)"
             R"("filter_config":{"face":{"min_confidence":50.0,"min_size":1},"ocr":{"min_capture_quality":0.3}}})");
  testing::ScopedCwd cwd(dir_.path());

  FaceSettings from_entry = get_face_settings();
  EXPECT_EQ(from_entry.min_confidence, "50");
  EXPECT_EQ(from_entry.min_size, "1");
  EXPECT_EQ(from_entry.min_capture_quality, std::nullopt);

  {
    ScopedEnv confidence("FACE_MIN_CONFIDENCE", "0.6");
    ScopedEnv size("FACE_MIN_SIZE", "");
    ScopedEnv quality("FACE_MIN_CAPTURE_QUALITY", "0.25");
    FaceSettings from_env = get_face_settings();
    EXPECT_EQ(from_env.min_confidence, "0.6");
    EXPECT_EQ(from_env.min_size, "");
    EXPECT_EQ(from_env.min_capture_quality, "0.25");
  }

  // What a run hands its script and logs.
  write_file(dir_ / "env.py", "env | grep ^FACE_ | sort > face.txt\n");
  Status ran = executor({}).run_with_output_idx("env.py", {}, "F", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(ran.ok()) << ran.error().full();
  EXPECT_EQ(testing::read_text(dir_ / "face.txt"), "FACE_MIN_CONFIDENCE=50\nFACE_MIN_SIZE=1\n");
  EXPECT_TRUE(log_.has(" INFO", "[EXECUTOR] Face settings from config/env: CONFIDENCE=Some(\"50\"), "
                                "SIZE=Some(\"1\"), CAPTURE_QUALITY=None"));
}

}  // namespace
}  // namespace orvantis::processor
