#include "core/processor/output_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvantis::processor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(OutputFileTest, ExtensionOfTheLastComponentIsReplaced) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  } const cases[] = {
      {"json", "out/result.json", "out/result.json.tmp"},
      {"other extension", "data.csv", "data.json.tmp"},
      {"none", "report", "report.json.tmp"},
      {"only a leading point", ".hidden", ".hidden.json.tmp"},
      {"ends in a point", "a.", "a.json.tmp"},
      {"last extension only", "x/v.tar.gz", "x/v.tar.json.tmp"},
      {"point in a directory", "out.d/report", "out.d/report.json.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with_extension(c.in, "json.tmp"), c.want);
  }
}

TEST(OutputFileTest, OutputNamesOnlyForAnIndexWithinTheArguments) {
  const std::vector<std::string> args = {"--in", "x", "--out", "data.csv"};
  auto names = output_names(args, 3);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->output, "data.csv");
  EXPECT_EQ(names->temporary, "data.json.tmp");
  EXPECT_FALSE(output_names(args, 4).has_value());
  EXPECT_FALSE(output_names(args, 99).has_value());
  EXPECT_FALSE(output_names(args, std::nullopt).has_value());
  EXPECT_FALSE(output_names({}, 0).has_value());
}

class OutputFileMoves : public ::testing::Test {
 protected:
  OutputNames names() const { return {(dir_ / "result.json").string(), (dir_ / "result.json.tmp").string()}; }
  bool exists(const char* name) const { return fs::exists(dir_ / name); }

  TempDir dir_;
  testing::LogCapture log_;
};

TEST_F(OutputFileMoves, SuccessMovesTheTemporaryFileToTheOutputName) {
  promote_output(names());  // nothing written: nothing moved, nothing fails
  EXPECT_FALSE(exists("result.json"));
  write_file(dir_ / "result.json.tmp", "{}");
  promote_output(names());
  EXPECT_TRUE(exists("result.json"));
  EXPECT_FALSE(exists("result.json.tmp"));
}

TEST_F(OutputFileMoves, FailureKeepsValidJsonAsPartialAndTheRestAsErr) {
  struct Case {
    const char* name;
    std::string text;
    const char* kept_as;
  } const cases[] = {
      {"object", "  {\"segments\": [1, 2]}\n", "result.json.partial"},
      {"bare number", "3", "result.json.partial"},
      {"cut short", "{\"segments\": [1, 2", "result.json.err"},
      {"two values", "{} {}", "result.json.err"},
      {"empty", "", "result.json.err"},
      {"not UTF-8", "\"\xff\"", "result.json.err"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_ / "result.json.tmp", c.text);
    preserve_partial_output(names());
    EXPECT_FALSE(exists("result.json.tmp"));
    EXPECT_TRUE(exists(c.kept_as));
    EXPECT_EQ(testing::read_text(dir_ / c.kept_as), c.text);
    fs::remove(dir_ / c.kept_as);
  }
  // Only the JSON outcome is logged.
  const std::string warn = "WARN [Executor] Partial output preserved: \"" + (dir_ / "result.json.partial").string() + "\"";
  EXPECT_EQ(log_.matching("Partial output preserved").size(), 2u);
  EXPECT_TRUE(log_.contains(warn));
}

TEST_F(OutputFileMoves, NothingToPreserveWithoutATemporaryFileOrNames) {
  preserve_partial_output(names());
  preserve_partial_output(std::nullopt);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
}  // namespace orvantis::processor
