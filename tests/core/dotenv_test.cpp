/*
 * Checks the dotenv reader in two layers. parse turns text into an ordered list of key/value
 * entries, checked here through a compact rendering. find and load_from locate the nearest .env
 * file above a directory and apply it to the process environment. The load fixture unsets three
 * variables before each test and restores them afterwards, and writes files into a fresh temporary
 * directory, so each test sees only what it creates. In these tests, loading leaves any variable
 * that is already set alone, and for a repeated key it applies only the first entry.
 */
#include "core/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvantis::dotenv {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

std::string entries(std::string_view text) {
  std::string out;
  // Renders each entry as key=[value] with no separator, so order, duplicates and empty values all
  // show in one string: "A=1\nA=2" gives "A=[1]A=[2]".
  for (const Entry& e : parse(text)) out += e.key + "=[" + e.value + "]";
  return out;
}

TEST(DotenvTest, Parse) {
  struct Row {
    const char* name;
    std::string text;
    std::string want;
  } rows[] = {
      {"plain", "A=1\nB=two words\n", "A=[1]B=[two words]"},
      {"blanks and comments", "\n# comment\n   \n  # indented\nA=1", "A=[1]"},
      {"export and blanks around =", "export A = 1\nexport\tB=2", "A=[1]B=[2]"},
      {"empty value", "A=\nB=\"\"", "A=[]B=[]"},
      {"inline comment needs a blank", "A=x#y\nB=x #y\nC=x   ", "A=[x#y]B=[x]C=[x]"},
      {"single quotes literal", "A='a \\n #b'", "A=[a \\n #b]"},
      {"double quotes with escapes", "A=\"a\\n\\\"b\\\\ \\$ #c\" # note", "A=[a\n\"b\\ $ #c]"},
      {"quoted value over lines", "A=\"line1\nline2\"\nB=2", "A=[line1\nline2]B=[2]"},
      {"crlf", "A=1\r\nB='2'\r\n", "A=[1]B=[2]"},
      {"value keeps = and url", "DATABASE_URL=postgres://u@h:5432/db?x=y", "DATABASE_URL=[postgres://u@h:5432/db?x=y]"},
      {"no = is skipped", "A=1\nnot a line\nB=2", "A=[1]B=[2]"},
      {"bad key is skipped", "1A=1\nA-B=2\n=3\nC=4", "C=[4]"},
      {"unclosed quote is skipped", "A=\"open\nB=2", "B=[2]"},
      {"text after closing quote is skipped", "A='x' y\nB=2", "B=[2]"},
      {"invalid utf-8 value is skipped", "A=\xFF\nB=2", "B=[2]"},
      {"nul in value is skipped", std::string("A=x\0y\nB=2", 9), "B=[2]"},
      {"duplicates kept in order", "A=1\nA=2", "A=[1]A=[2]"},
  };
  // A bad line drops only its own entry, so the rows also show that later lines still parse. The
  // NUL row builds its string with an explicit length of 9 so that the embedded zero byte is kept.
  for (const Row& r : rows) EXPECT_EQ(entries(r.text), r.want) << r.name;
}

// Each test starts with the three variables unset; whatever a load or the
// test sets is put back as it was.
class DotenvLoadTest : public ::testing::Test {
 protected:
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // Binary mode writes the text byte for byte, so line endings and raw bytes reach the loader
    // unchanged.
    std::ofstream(p, std::ios::binary) << text;
  }
  ScopedEnv a_{"ORV_DOTENV_A", std::nullopt};
  ScopedEnv b_{"ORV_DOTENV_B", std::nullopt};
  ScopedEnv c_{"ORV_DOTENV_C", std::nullopt};
  TempDir dir_{"orv_dotenv"};
  // Declared after dir_ because members are initialized in declaration order, so root_ reads the
  // path of a directory that already exists.
  const fs::path root_ = dir_.path();
};

TEST_F(DotenvLoadTest, EnvironmentWinsAndFirstEntryWins) {
  write(root_ / ".env", "ORV_DOTENV_A=file\nORV_DOTENV_B=file\nORV_DOTENV_B=second\nORV_DOTENV_C=\n");
  ScopedEnv a("ORV_DOTENV_A", "env");
  // load_from returns the path of the file it applied. The variable set beforehand keeps its
  // value, and for the repeated key the first entry wins, unlike parse, which keeps both.
  EXPECT_EQ(load_from(root_), root_ / ".env");
  EXPECT_EQ(env::get("ORV_DOTENV_A"), "env");
  EXPECT_EQ(env::get("ORV_DOTENV_B"), "file");
  EXPECT_EQ(env::get("ORV_DOTENV_C"), "");
}

// Set is set: an empty value, or bytes that are not UTF-8 (which the
// settings then read as unset), are still the environment's to keep.
TEST_F(DotenvLoadTest, AnySetEnvironmentValueStillWins) {
  write(root_ / ".env", "ORV_DOTENV_A=file\nORV_DOTENV_B=file\n");
  ScopedEnv a("ORV_DOTENV_A", "");
  ScopedEnv b("ORV_DOTENV_B", "caf\xE9");
  load_from(root_);
  EXPECT_EQ(env::get("ORV_DOTENV_A"), "");
  // Checked through getenv because env::get reports non-UTF-8 bytes as unset, which would hide
  // whether the load replaced them.
  ASSERT_NE(std::getenv("ORV_DOTENV_B"), nullptr);
  EXPECT_EQ(std::string(std::getenv("ORV_DOTENV_B")), "caf\xE9");
}

TEST_F(DotenvLoadTest, NearestAncestorWithAFile) {
  write(root_ / ".env", "ORV_DOTENV_A=root\n");
  write(root_ / "a" / ".env", "ORV_DOTENV_B=a\n");
  fs::create_directories(root_ / "a" / "b" / "c");
  fs::create_directories(root_ / "a" / "b" / ".env");  // a directory, not a file: passed over
  // The search goes up from c: c has no .env, and b's .env is a directory that is passed over, so
  // a's file is the nearest. Only that file is applied, leaving the root file's variable unset.
  EXPECT_EQ(find(root_ / "a" / "b" / "c"), root_ / "a" / ".env");
  load_from(root_ / "a" / "b" / "c");
  EXPECT_EQ(env::get("ORV_DOTENV_A"), std::nullopt);
  EXPECT_EQ(env::get("ORV_DOTENV_B"), "a");
}

TEST_F(DotenvLoadTest, MalformedLinesDoNotStopTheRest) {
  write(root_ / ".env", "ORV_DOTENV_A=1\nthis is wrong\nORV_DOTENV_B='unclosed\nORV_DOTENV_C=3\n");
  load_from(root_);
  EXPECT_EQ(env::get("ORV_DOTENV_A"), "1");
  // The unclosed single quote drops only its own entry; the next line is still read as an entry of
  // its own.
  EXPECT_EQ(env::get("ORV_DOTENV_B"), std::nullopt);
  EXPECT_EQ(env::get("ORV_DOTENV_C"), "3");
}

}  // namespace
}  // namespace orvantis::dotenv
