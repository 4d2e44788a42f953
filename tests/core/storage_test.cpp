#include "core/storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/path_utils.h"

namespace orvantis::storage {
namespace {

class OutputDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* k : {"ORVANTIS_OUTPUT_DIR", "ORVANTIS_BACKUP_ENABLED", "ORVANTIS_BACKUP_DIR"}) ::unsetenv(k);
    path_utils::set_executable_path_for_testing("/srv/app/bin/pipeline_worker");
  }
  void TearDown() override {
    for (const char* k : {"ORVANTIS_OUTPUT_DIR", "ORVANTIS_BACKUP_ENABLED", "ORVANTIS_BACKUP_DIR"}) ::unsetenv(k);
    path_utils::reset_executable_path_for_testing();
  }
};

TEST_F(OutputDirTest, FromTheEnvironment) {
  OutputDir d = OutputDir::make();
  EXPECT_EQ(d.base_dir().string(), "./output");
  EXPECT_EQ(d.backup_dir().string(), "/srv/app/bin/var/backup");
  EXPECT_FALSE(d.backup_enabled());

  path_utils::set_executable_path_for_testing(std::nullopt);
  EXPECT_EQ(OutputDir::make().backup_dir().string(), "var/backup");

  ::setenv("ORVANTIS_OUTPUT_DIR", "/data/out", 1);
  ::setenv("ORVANTIS_BACKUP_DIR", "/data/bak", 1);
  ::setenv("ORVANTIS_BACKUP_ENABLED", "true", 1);
  d = OutputDir::make();
  EXPECT_EQ(d.base_dir().string(), "/data/out");
  EXPECT_EQ(d.backup_dir().string(), "/data/bak");
  EXPECT_TRUE(d.backup_enabled());

  for (const char* v : {"1", "TRUE", "true ", ""}) {
    ::setenv("ORVANTIS_BACKUP_ENABLED", v, 1);
    EXPECT_FALSE(OutputDir::make().backup_enabled()) << '"' << v << '"';
  }
}

TEST_F(OutputDirTest, GetOutputPath) {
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
      {"bare dot refused", "", "", "Invalid output file name \".\": it names a directory"},
  };
  for (const Row& r : rows) {
    auto p = d.get_output_path(r.uuid, r.suffix);
    EXPECT_EQ(p.ok() ? p->string() : p.error().message(), r.want) << r.name;
  }
}

}  // namespace
}  // namespace orvantis::storage
