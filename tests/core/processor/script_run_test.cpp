// Runs of fake processor scripts: shell scripts in a temporary scripts
// directory, run by /bin/sh in place of the Python interpreter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "core/processor/python_executor.h"
#include "support/log_capture.h"
#include "support/scoped_cwd.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/worker_process.h"

namespace orvantis::processor {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using namespace std::chrono_literals;

// Settings are read once per process: the same value for every test.
constexpr const char* kOutputDir = "/srv/orvantis/output";

// Writes each argument on a line of args.txt in the working directory.
constexpr const char* kRecordArgs = "for a in \"$@\"; do echo \"$a\"; done > args.txt\n";

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Each test runs in a fresh directory with the variables a run hands on
// unset, apart from the two settings below; all is put back afterwards.
class ScriptRunTest : public ::testing::Test {
 protected:
  ScriptRunTest() {
    fs::create_directories(dir_ / "scripts");
    fs::create_directories(dir_ / "out");
  }

  void script(const std::string& name, const std::string& body) { write_file(dir_ / "scripts" / name, body); }

  Status run(const std::string& name, const std::vector<std::string>& args, std::optional<std::size_t> idx,
             std::optional<std::string> uuid = std::nullopt, std::optional<std::chrono::milliseconds> timeout = 60s,
             std::map<std::string, std::string> checksums = {}) {
    PythonExecutor executor(python_, dir_ / "scripts", std::move(checksums));
    return executor.run_with_output_idx(name, args, "L", uuid, timeout, idx);
  }

  TempDir dir_;
  testing::ScopedCwd cwd_{dir_.path()};
  ScopedEnv face_confidence_{"FACE_MIN_CONFIDENCE", std::nullopt};
  ScopedEnv face_size_{"FACE_MIN_SIZE", std::nullopt};
  ScopedEnv face_quality_{"FACE_MIN_CAPTURE_QUALITY", std::nullopt};
  ScopedEnv qdrant_url_{"QDRANT_URL", std::nullopt};
  ScopedEnv qdrant_key_{"QDRANT_API_KEY", std::nullopt};
  ScopedEnv redis_prefix_{"ORVANTIS_REDIS_PREFIX", std::nullopt};
  ScopedEnv uuid_{"UUID", std::nullopt};
  ScopedEnv output_dir_{"ORVANTIS_OUTPUT_DIR", kOutputDir};
  ScopedEnv schema_{"DATABASE_SCHEMA", "tenant_a"};
  std::string python_ = "/bin/sh";
  testing::LogCapture log_;
};

TEST_F(ScriptRunTest, SuccessLogsProgressLinesFromBothStreamsAndMovesTheOutput) {
  script("ok.py", std::string(kRecordArgs) +
                      "echo 'L_progress 40'\n"
                      "echo 'progress 40'\n"
                      "echo 'L_'\n"
                      "echo 'LX not progress'\n"
                      "echo 'L_from stderr' >&2\n"
                      "echo 'Traceback: boom' >&2\n"
                      "echo '   ' >&2\n"
                      "printf 'L_\\377\\n'\n"
                      "printf '{\"done\": true}' > \"$2\"\n");
  Status ran = run("ok.py", {"--out", "out/result.json"}, 1);
  ASSERT_TRUE(ran.ok()) << ran.error().full();

  EXPECT_THAT(lines_of("args.txt"), ElementsAre("--out", "out/result.json.tmp"));
  EXPECT_EQ(testing::read_text("out/result.json"), "{\"done\": true}");
  EXPECT_FALSE(fs::exists("out/result.json.tmp"));

  EXPECT_TRUE(log_.has(" INFO", "[L] Starting: \"ok.py\""));
  EXPECT_TRUE(log_.has(" INFO", "[L] L_progress 40"));
  EXPECT_TRUE(log_.has(" INFO", "[L] L_"));
  EXPECT_TRUE(log_.has(" INFO", "[L] L_from stderr"));
  EXPECT_TRUE(log_.has(" WARN", "[L stderr] Traceback: boom"));
  EXPECT_TRUE(log_.has(" WARN", "[L] stdout error: stream did not contain valid UTF-8"));
  EXPECT_TRUE(log_.has(" INFO", "[L] Completed successfully"));
  EXPECT_FALSE(log_.contains("] progress 40"));
  EXPECT_FALSE(log_.contains("LX"));
  EXPECT_EQ(log_.matching("[L stderr]").size(), 1u);  // the blank line is not logged
}

TEST_F(ScriptRunTest, ALongLineIsLoggedInPiecesOfWholeCharacters) {
  // 1.2 MB of "あ" on one standard-error line, longer than a 1 MiB piece,
  // whose size is no multiple of the character's three bytes.
  script("wide.py", "yes \"\xE3\x81\x82\" | head -n 400000 | tr -d '\\n' >&2\necho >&2\n");
  Status ran = run("wide.py", {}, std::nullopt);
  ASSERT_TRUE(ran.ok()) << ran.error().full();

  EXPECT_FALSE(log_.contains("stream did not contain valid UTF-8"));
  const std::string tag = "WARN [L stderr] ";
  std::string logged;
  const auto pieces = log_.matching(tag);
  for (const auto& line : pieces) logged += line.substr(line.find(tag) + tag.size());
  EXPECT_EQ(pieces.size(), 2u);
  std::string want;
  for (int i = 0; i < 400000; ++i) want += "\xE3\x81\x82";
  EXPECT_TRUE(logged == want) << "logged " << logged.size() << " bytes";
}

TEST_F(ScriptRunTest, OutputFileByOutcome) {
  // Arguments: --out <name> <text to write, or none> <exit code>.
  script("out.py", "[ -n \"$3\" ] && printf '%s' \"$3\" > \"$2\"\nexit $4\n");
  struct Case {
    const char* name;
    const char* output;
    const char* text;
    const char* code;
    const char* ends_as;  // nullptr: no file at all
  } const cases[] = {
      {"success", "out/result.json", "{}", "0", "out/result.json"},
      {"failure with JSON", "out/result.json", "{\"part\": [1]}", "2", "out/result.json.partial"},
      {"failure with broken JSON", "out/result.json", "{\"part\": [1", "2", "out/result.json.err"},
      {"csv success", "data.csv", "[1]", "0", "data.csv"},
      {"csv failure with JSON", "data.csv", "[1]", "2", "data.json.partial"},
      {"csv failure with broken JSON", "data.csv", "[1", "2", "data.json.err"},
      {"success without a file", "out/none.json", "", "0", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("out");
    fs::create_directory("out");
    for (const char* f : {"data.csv", "data.json.tmp", "data.json.partial", "data.json.err"}) fs::remove(f);

    Status ran = run("out.py", {"--out", c.output, c.text, c.code}, 1);
    EXPECT_EQ(ran.ok(), std::string(c.code) == "0");
    if (!ran.ok()) {
      EXPECT_EQ(ran.error().message(), "out.py exited with: exit status: 2");
    }
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(".")) {
      const std::string p = e.path().lexically_relative(".").string();
      if (e.is_regular_file() && !p.starts_with("scripts")) files.push_back(p);
    }
    if (c.ends_as) {
      EXPECT_THAT(files, ElementsAre(c.ends_as));
      EXPECT_EQ(testing::read_text(c.ends_as), c.text);
    } else {
      EXPECT_THAT(files, IsEmpty());
    }
  }
  EXPECT_TRUE(log_.has("ERROR", "[L] Process failed: exit status: 2"));
}

TEST_F(ScriptRunTest, AnOutputIndexPastTheArgumentsLeavesThemAlone) {
  script("args.py", kRecordArgs);
  ASSERT_TRUE(run("args.py", {"result.json", "b"}, 2).ok());
  EXPECT_THAT(lines_of("args.txt"), ElementsAre("result.json", "b"));
  ASSERT_TRUE(run("args.py", {"result.json", "b"}, 7, std::string("abc")).ok());
  EXPECT_THAT(lines_of("args.txt"), ElementsAre("result.json", "b", "--uuid", "abc"));
}

TEST_F(ScriptRunTest, TimeOutKillsTheWholeGroupBeforeJudgingTheOutput) {
  script("slow.py",
         "printf '{\"part\": 1}' > \"$2\"\n"
         "sleep 300 &\n"
         "echo $! > grandchild.pid\n"
         "sleep 300\n");
  const auto started = std::chrono::steady_clock::now();
  Status ran = run("slow.py", {"--out", "out/result.json"}, 1, std::nullopt, 1s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().full(), "slow.py timed out after 1s");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 100s);

  const pid_t grandchild = std::stoi(testing::read_text("grandchild.pid"));
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(grandchild); }, 20s));
  EXPECT_EQ(testing::read_text("out/result.json.partial"), "{\"part\": 1}");
  EXPECT_TRUE(log_.contains("WARN [Executor] Partial output preserved: \"out/result.json.partial\""));
}

TEST_F(ScriptRunTest, EnvironmentAndFullCommand) {
  script("env.py", std::string(kRecordArgs) + "env > env.txt\n");
  {
    ScopedEnv schema("ORVANTIS_DB_SCHEMA", "stale");  // replaced, not doubled
    ScopedEnv uuid("UUID", "stale");
    ScopedEnv url("QDRANT_URL", "http://admin:pw-in-url@qdrant:6333");
    ScopedEnv key("QDRANT_API_KEY", "sekret-key");
    ScopedEnv confidence("FACE_MIN_CONFIDENCE", "0.6");
    ASSERT_TRUE(run("env.py", {}, std::nullopt, std::string("abc")).ok());

    std::map<std::string, std::vector<std::string>> env;
    for (const auto& line : lines_of("env.txt")) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) env[line.substr(0, eq)].push_back(line.substr(eq + 1));
    }
    const std::string output_dir = kOutputDir;
    const std::map<std::string, std::string> want = {
        {"ORVANTIS_OUTPUT_DIR", output_dir},
        {"DATABASE_SCHEMA", "tenant_a"},
        {"ORVANTIS_DB_SCHEMA", "tenant_a"},
        {"ORVANTIS_REDIS_PREFIX", "orvantis:"},
        {"QDRANT_URL", "http://admin:pw-in-url@qdrant:6333"},
        {"QDRANT_API_KEY", "sekret-key"},
        {"UUID", "abc"},
        {"FACE_MIN_CONFIDENCE", "0.6"},
    };
    for (const auto& [name, value] : want) EXPECT_THAT(env[name], ElementsAre(value)) << name;
    EXPECT_EQ(env.count("FACE_MIN_SIZE"), 0u);
    EXPECT_EQ(env.count("FACE_MIN_CAPTURE_QUALITY"), 0u);
    EXPECT_THAT(lines_of("args.txt"), ElementsAre("--uuid", "abc"));

    EXPECT_TRUE(log_.has(" INFO",
                         "[EXECUTOR] Face settings from config/env: CONFIDENCE=Some(\"0.6\"), SIZE=None, "
                         "CAPTURE_QUALITY=None"));
    const std::string script_path = (dir_ / "scripts" / "env.py").string();
    EXPECT_TRUE(log_.has(" INFO", "[L] Full command: DATABASE_SCHEMA=\"tenant_a\" FACE_MIN_CONFIDENCE=\"0.6\" "
                                  "ORVANTIS_DB_SCHEMA=\"tenant_a\" ORVANTIS_OUTPUT_DIR=\"" + output_dir +
                                      "\" ORVANTIS_REDIS_PREFIX=\"orvantis:\" QDRANT_API_KEY=\"********\" "
                                      "QDRANT_URL=\"http://admin:********@qdrant:6333\" UUID=\"abc\" \"/bin/sh\" \"" +
                                      script_path + "\" \"--uuid\" \"abc\""))
        << ::testing::PrintToString(log_.matching("Full command"));
    EXPECT_FALSE(log_.contains("sekret-key"));
    EXPECT_FALSE(log_.contains("pw-in-url"));
  }

  // Without the variables in the worker, the child and the line have none.
  ASSERT_TRUE(run("env.py", {}, std::nullopt).ok());
  const auto last = log_.matching("Full command").back();
  EXPECT_THAT(last, Not(HasSubstr("QDRANT")));
  EXPECT_THAT(last, Not(HasSubstr("UUID")));
  EXPECT_THAT(testing::read_text("env.txt"), Not(HasSubstr("QDRANT")));
}

TEST_F(ScriptRunTest, RefusedBeforeTheScriptRuns) {
  script("x.py", "touch ran.txt\n");
  struct Case {
    const char* name;
    std::string python;
    std::string script;
    std::map<std::string, std::string> checksums;
    std::optional<std::string> uuid;
    std::vector<std::string> chain;
  } const cases[] = {
      {"missing script", "/bin/sh", "gone.py", {}, std::nullopt,
       {"Script not found: \"" + (dir_ / "scripts" / "gone.py").string() + "\""}},
      {"integrity mismatch", "/bin/sh", "x.py", {{"./x.py", std::string(64, 'a')}}, std::nullopt,
       {"Pre-execution integrity check failed — possible version mismatch or corruption",
        "Script integrity check FAILED for x.py: hash mismatch"}},
      {"missing interpreter", "/no/python3.11", "x.py", {}, std::nullopt,
       {"Failed to run x.py", "No such file or directory (os error 2)"}},
      {"NUL in the uuid", "/bin/sh", "x.py", {}, std::string("a\0b", 3),
       {"Failed to run x.py", "argument holds a NUL byte: \"a\\0b\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    python_ = c.python;
    Status ran = run(c.script, {}, std::nullopt, c.uuid, 60s, c.checksums);
    ASSERT_FALSE(ran.ok());
    auto chain = ran.error().chain();
    ASSERT_GE(chain.size(), c.chain.size());
    for (std::size_t i = 0; i < c.chain.size(); ++i) EXPECT_THAT(chain[i], ::testing::StartsWith(c.chain[i]));
    EXPECT_FALSE(fs::exists("ran.txt"));
  }
}

TEST_F(ScriptRunTest, AFailedWaitFailsTheRunAndKeepsTheOutput) {
  // With SIGCHLD ignored the system reaps the child itself, so waiting for it fails.
  ::signal(SIGCHLD, SIG_IGN);
  script("w.py", "printf '[1]' > \"$1\"\n");
  Status ran = run("w.py", {"out/result.json"}, 0);
  ::signal(SIGCHLD, SIG_DFL);
  ASSERT_FALSE(ran.ok());
  EXPECT_THAT(ran.error().chain(), ElementsAre("Failed to wait for w.py", HasSubstr("(os error 10)")));
  EXPECT_TRUE(log_.contains("ERROR [L] wait error: "));
  EXPECT_FALSE(log_.contains("Completed successfully"));
  EXPECT_FALSE(fs::exists("out/result.json"));
  EXPECT_EQ(testing::read_text("out/result.json.partial"), "[1]");
}

}  // namespace
}  // namespace orvantis::processor
