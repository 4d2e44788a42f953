#include "core/path_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/admin_config/defaults.h"
#include "core/admin_config/paths.h"

namespace orvantis::path_utils {
namespace {

namespace fs = std::filesystem;

class PathUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* k : {"ORVANTIS_CORE_DIR", "ORVANTIS_SCRIPTS_DIR", "ORVANTIS_CLI_DIR", "ORVANTIS_OUTPUT_DIR",
                          "ORVANTIS_BACKUP_DIR", "HOME"}) {
      if (const char* v = std::getenv(k)) saved_.emplace_back(k, v);
      ::unsetenv(k);
    }
  }
  void TearDown() override {
    reset_executable_path_for_testing();
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(PathUtilsTest, InstallRoot) {
  struct Row {
    const char* name;
    std::optional<fs::path> exe;
    const char* home;  // nullptr: unset
    const char* core_dir;
    const char* want;
  } rows[] = {
      {"prefix/bin", "/opt/svc/bin/pipeline_worker", "/home/op", nullptr, "/opt/svc/orvantis_core"},
      {"other directory", "/opt/svc/release/pipeline_worker", "/home/op", nullptr, "/home/op/orvantis_core"},
      {"other directory, no HOME", "/opt/svc/release/pipeline_worker", nullptr, nullptr, "./orvantis_core"},
      {"sbin is not bin", "/opt/svc/sbin/pipeline_worker", "/home/op", nullptr, "/home/op/orvantis_core"},
      {"bin2 is not bin", "/opt/svc/bin2/pipeline_worker", "/home/op", nullptr, "/home/op/orvantis_core"},
      {"bin at the root", "/bin/pipeline_worker", "/home/op", nullptr, "/orvantis_core"},
      {"executable unknown", std::nullopt, "/home/op", nullptr, "/home/op/orvantis_core"},
      {"variable wins", "/opt/svc/bin/pipeline_worker", "/home/op", "/custom/core", "/custom/core"},
      {"empty variable counts", "/opt/svc/bin/pipeline_worker", "/home/op", "", ""},
  };
  for (const Row& r : rows) {
    set_executable_path_for_testing(r.exe);
    if (r.home) ::setenv("HOME", r.home, 1); else ::unsetenv("HOME");
    if (r.core_dir) ::setenv("ORVANTIS_CORE_DIR", r.core_dir, 1); else ::unsetenv("ORVANTIS_CORE_DIR");
    EXPECT_EQ(orvantis_core_dir().string(), r.want) << r.name;
  }
}

TEST_F(PathUtilsTest, ScriptsAndCliDirsFollowTheInstallRoot) {
  set_executable_path_for_testing("/opt/svc/bin/pipeline_worker");
  EXPECT_EQ(scripts_dir().string(), "/opt/svc/orvantis_core/tools/script");
  EXPECT_EQ(cli_dir().string(), "/opt/svc/orvantis_core/tools/cli");
  // The default-value functions use the executable's own directory instead.
  EXPECT_EQ(admin_config::default_scripts_dir(), "/opt/svc/bin/tools/script");
  EXPECT_EQ(admin_config::default_cli_dir(), "/opt/svc/bin/tools/cli");
  auto paths = admin_config::get_paths_sync();
  EXPECT_EQ(paths.scripts_dir, "/opt/svc/orvantis_core/tools/script");
  EXPECT_EQ(paths.cli_dir, "/opt/svc/orvantis_core/tools/cli");
  EXPECT_EQ(paths.output_dir, "/opt/svc/bin/var/output");
  EXPECT_EQ(paths.backup_dir, "/opt/svc/bin/var/backup");

  ::setenv("ORVANTIS_SCRIPTS_DIR", "/s", 1);
  ::setenv("ORVANTIS_CLI_DIR", "/c", 1);
  EXPECT_EQ(scripts_dir().string(), "/s");
  EXPECT_EQ(cli_dir().string(), "/c");
  EXPECT_EQ(admin_config::default_scripts_dir(), "/s");
  ::unsetenv("ORVANTIS_SCRIPTS_DIR");
  ::unsetenv("ORVANTIS_CLI_DIR");
}

TEST_F(PathUtilsTest, BesideExecutable) {
  struct Row {
    const char* name;
    std::optional<fs::path> exe;
    const char* want;
  } rows[] = {
      {"known", "/srv/app/bin/pipeline_worker", "/srv/app/bin/var/output"},
      {"unknown", std::nullopt, "var/output"},
      {"no parent", "/", "var/output"},
      {"invalid utf-8 replaced", "/srv/\xFF/pipeline_worker", "/srv/\xEF\xBF\xBD/var/output"},
  };
  for (const Row& r : rows) {
    set_executable_path_for_testing(r.exe);
    EXPECT_EQ(beside_executable("var/output"), r.want) << r.name;
    EXPECT_EQ(admin_config::get_output_dir(), r.want) << r.name;
  }
}

TEST_F(PathUtilsTest, RealExecutablePath) {
  auto exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fs::exists(*exe));
}

}  // namespace
}  // namespace orvantis::path_utils
