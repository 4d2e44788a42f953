// A phase-1 command through the real worker binary: a Python release-pack
// script checked against its manifest by the real shasum.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/pipeline_command.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "support/worker_process.h"

namespace orvantis::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kVideo = "5d3c8a4e-1f0b-4c7e-9a21-6b8e0d2f4c11";

constexpr const char* kReleasePack = R"(import sys
print("RELEASE_P1_start", " ".join(sys.argv[1:]), flush=True)
print("Traceback: nothing really", file=sys.stderr, flush=True)
)";

std::string manifest_line(const fs::path& scripts) {
  std::string cmd = "cd '" + scripts.string() + "' && shasum -a 256 ./release_pack.py";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  return std::string(buf, n);
}

TEST(Phase1EndToEndTest, ChecksAndRunsTheReleasePack) {
  TestDatabase db;
  TempDir dir("phase1_e2e");
  fs::create_directories(dir / "scripts");
  write_file(dir / "scripts" / "release_pack.py", kReleasePack);
  write_file(dir / "scripts" / "checksums.sha256", manifest_line(dir / "scripts"));

  WorkerProcess worker(dir.path(), {{"DATABASE_URL", db.url()},
                                    {"ORVANTIS_PYTHON_PATH", "/usr/bin/python3"},
                                    {"ORVANTIS_SCRIPTS_DIR", (dir / "scripts").string()},
                                    {"ORVANTIS_OUTPUT_DIR", (dir / "output").string()},
                                    {"NO_COLOR", "1"}});
  auto run = [&](const std::string& id) {
    return run_pipeline_command(db, id, "pipeline_phase1_pack", kVideo, std::chrono::seconds(60));
  };

  EXPECT_EQ(run("packed"), "completed | -");
  // A changed script no longer matches its manifest entry and does not run.
  write_file(dir / "scripts" / "release_pack.py", std::string(kReleasePack) + "# changed\n");
  EXPECT_EQ(run("tampered"), "failed | Pipeline processing error: Phase 1 release pack failed");

  worker.stop();
  const std::string out = worker.stdout_text();
  EXPECT_THAT(out, HasSubstr("[CHECKSUMS] Loaded 1 entries from checksums.sha256"));
  EXPECT_THAT(out, HasSubstr(std::string(" INFO [RELEASE_P1] RELEASE_P1_start --phase 1 --file-uuid ") + kVideo));
  EXPECT_THAT(out, HasSubstr(" WARN [RELEASE_P1 stderr] Traceback: nothing really"));
  EXPECT_THAT(out, HasSubstr(std::string("Phase 1 release packaged for ") + kVideo + "\n"));
  EXPECT_THAT(out, HasSubstr("ERROR Pipeline command failed message_id=tampered"));
  EXPECT_EQ(db.scalar("SELECT string_agg(message_id, ',') FROM command_execution_log"), "packed");
}

}  // namespace
}  // namespace orvantis::testing
