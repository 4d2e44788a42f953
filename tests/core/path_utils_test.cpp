/*
 * Tests how path_utils and admin_config locate the install root, the script and CLI directories,
 * and paths beside the executable. Each test uses a faked executable path and controlled
 * environment variables. The fixture unsets every directory variable and HOME and restores them
 * afterwards, so only what a test sets itself is visible. TearDown drops the executable override
 * so the next test starts from the real lookup.
 */
#include "core/path_utils.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/admin_config/defaults.h"
#include "core/admin_config/paths.h"
#include "support/scoped_env.h"

namespace orvantis::path_utils {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Every variable that moves a directory is unset for the test and put back
// after it.
class PathUtilsTest : public ::testing::Test {
 protected:
  // Removes the override so a faked path does not carry into later tests.
  void TearDown() override { reset_executable_path_for_testing(); }

  ScopedEnv core_dir_{"ORVANTIS_CORE_DIR", std::nullopt};
  ScopedEnv scripts_dir_{"ORVANTIS_SCRIPTS_DIR", std::nullopt};
  ScopedEnv cli_dir_{"ORVANTIS_CLI_DIR", std::nullopt};
  ScopedEnv output_dir_{"ORVANTIS_OUTPUT_DIR", std::nullopt};
  ScopedEnv backup_dir_{"ORVANTIS_BACKUP_DIR", std::nullopt};
  ScopedEnv home_{"HOME", std::nullopt};
};

// Resolution order, as the rows show: ORVANTIS_CORE_DIR wins when set, even to an empty string.
// Next comes orvantis_core beside a parent directory named exactly "bin", then HOME/orvantis_core,
// then ./orvantis_core. For example, /opt/svc/bin/pipeline_worker resolves to
// /opt/svc/orvantis_core.
TEST_F(PathUtilsTest, InstallRoot) {
  struct Row {
    const char* name;
    std::optional<fs::path> exe;
    std::optional<std::string> home;  // nullopt: unset
    std::optional<std::string> core_dir;
    const char* want;
  } rows[] = {
      {"prefix/bin", "/opt/svc/bin/pipeline_worker", "/home/op", std::nullopt, "/opt/svc/orvantis_core"},
      {"other directory", "/opt/svc/release/pipeline_worker", "/home/op", std::nullopt, "/home/op/orvantis_core"},
      {"other directory, no HOME", "/opt/svc/release/pipeline_worker", std::nullopt, std::nullopt, "./orvantis_core"},
      {"sbin is not bin", "/opt/svc/sbin/pipeline_worker", "/home/op", std::nullopt, "/home/op/orvantis_core"},
      {"bin2 is not bin", "/opt/svc/bin2/pipeline_worker", "/home/op", std::nullopt, "/home/op/orvantis_core"},
      {"bin at the root", "/bin/pipeline_worker", "/home/op", std::nullopt, "/orvantis_core"},
      {"executable unknown", std::nullopt, "/home/op", std::nullopt, "/home/op/orvantis_core"},
      {"variable wins", "/opt/svc/bin/pipeline_worker", "/home/op", "/custom/core", "/custom/core"},
      {"empty variable counts", "/opt/svc/bin/pipeline_worker", "/home/op", "", ""},
  };
  for (const Row& r : rows) {
    set_executable_path_for_testing(r.exe);
    // These are declared inside the loop, so each row's HOME and ORVANTIS_CORE_DIR are restored
    // before the next row runs.
    ScopedEnv home("HOME", r.home);
    ScopedEnv core_dir("ORVANTIS_CORE_DIR", r.core_dir);
    EXPECT_EQ(orvantis_core_dir().string(), r.want) << r.name;
  }
}

// Scripts and CLI come from the install root, while the default-value functions and the output and
// backup dirs hang off the executable's directory. get_paths_sync mixes the two.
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

  // The variables override both the lookups and the default-value function.
  ScopedEnv scripts("ORVANTIS_SCRIPTS_DIR", "/s");
  ScopedEnv cli("ORVANTIS_CLI_DIR", "/c");
  EXPECT_EQ(scripts_dir().string(), "/s");
  EXPECT_EQ(cli_dir().string(), "/c");
  EXPECT_EQ(admin_config::default_scripts_dir(), "/s");
}

// Paths are joined onto the executable's directory. When the executable is unknown, or "/" has no
// parent, the path stays relative. An invalid UTF-8 byte in the path comes back as the replacement
// sequence shown.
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

// No override is set here, so this uses the real lookup on the running test binary.
TEST_F(PathUtilsTest, RealExecutablePath) {
  auto exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fs::exists(*exe));
}

}  // namespace
}  // namespace orvantis::path_utils
