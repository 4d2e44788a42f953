/*
 * Exercises AdminConfigManager, which loads a JSON admin config file and answers filter lookups by
 * name, together with ManagerOnFirstUse, which builds a shared manager from a path callback on
 * get(), and the process-wide accessors. Each fixture test gets its own temporary root with the
 * config at config/admin_config.json beneath it. Failures are compared as error chains read
 * outermost first, and captured logs show which messages appear and how often. A failed build
 * yields null and is attempted again on the next get(), while a successful one is handed to every
 * caller and the file is not read again.
 */
#include "core/admin_config/manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace orvantis::admin_config {
namespace {

namespace fs = std::filesystem;

// Wraps the given filter_config entries in an object holding the four required keys as empty maps;
// an empty argument gives an empty filter map.
std::string document(const std::string& filters) {
  return R"({"version":"1","vlm_prompts":{},"llm_config":{},"processor_config":{},"filter_config":{)" + filters + "}}";
}

class AdminConfigManagerTest : public ::testing::Test {
 protected:
  // Parent folders are created first because rows of the table test remove the config folder;
  // truncation drops any earlier content.
  void write(const std::string& text) {
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }

  // root_ and path_ are initialised from dir_ in declaration order, so these fields must stay in
  // this order.
  testing::TempDir dir_{"orv_admin_config"};
  const fs::path root_ = dir_.path();
  const std::string path_ = (root_ / "config" / "admin_config.json").string();
};

TEST_F(AdminConfigManagerTest, LoadErrorsNameTheFileOrTheParse) {
  struct Row {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> chain;  // outermost first
  } rows[] = {
      {"missing file", [] {}, {"Failed to read config file: " + path_, "No such file or directory (os error 2)"}},
      {"directory at the path", [this] { fs::create_directories(path_); },
       {"Failed to read config file: " + path_, "Is a directory (os error 21)"}},
      {"not UTF-8", [this] { write("{\"version\":\"\xFF\"}"); },
       {"Failed to read config file: " + path_, "stream did not contain valid UTF-8"}},
      {"syntax error", [this] { write("{\"version\":"); }, {"Failed to parse config JSON"}},
      {"missing key", [this] { write(R"({"vlm_prompts":{}})"); },
       {"Failed to parse config JSON", "missing field `version` at line 1 column 18"}},
      {"text after the document", [this] { write(document("") + "\n}"); },
       {"Failed to parse config JSON", "trailing characters at line 2 column 1"}},
  };
  for (const Row& r : rows) {
    fs::remove_all(root_ / "config");
    r.prepare();
    auto loaded = AdminConfigManager::load_config(path_);
    ASSERT_FALSE(loaded.ok()) << r.name;
    auto chain = loaded.error().chain();
    // Only as many messages as the row lists are compared, so a row listing just the outer
    // message, like the syntax error row, passes whatever lies beneath it.
    chain.resize(std::min(chain.size(), r.chain.size()));
    EXPECT_EQ(chain, r.chain) << r.name;
  }
}

TEST_F(AdminConfigManagerTest, LookupIsExactAndCopiesTheEntry) {
  write(document(R"("Face":{"min_size":1},"face":{"min_size":3,"min_confidence":0.6},"ocr":{})"));
  testing::LogCapture logs;
  auto manager = AdminConfigManager::create(path_);
  ASSERT_TRUE(manager.ok()) << manager.error().full();
  EXPECT_TRUE(logs.has(" INFO", "[AdminConfig] Loaded config from " + path_));
  EXPECT_EQ(manager->config_path(), path_);

  auto face = manager->get_filter_config("face");
  ASSERT_TRUE(face.has_value());
  EXPECT_EQ(face->min_size, 3u);
  // min_confidence is single precision, so it is compared with 0.6f; the double 0.6 would not
  // match.
  EXPECT_EQ(face->min_confidence, 0.6f);
  EXPECT_FALSE(face->min_capture_quality.has_value());
  EXPECT_EQ(manager->get_filter_config("Face")->min_size, 1u);
  // Lookup is case-sensitive: Face and face are separate entries and FACE matches neither.
  EXPECT_FALSE(manager->get_filter_config("FACE").has_value());
  EXPECT_FALSE(manager->get_filter_config("ocr")->min_size.has_value());

  write(document(""));
  auto empty = AdminConfigManager::create(path_);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->get_filter_config("face").has_value());
}

TEST_F(AdminConfigManagerTest, FailedLoadLogsTheOutermostMessageAndIsRetried) {
  ManagerOnFirstUse holder([this] { return path_; });
  {
    testing::LogCapture logs;
    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.has("ERROR", "[AdminConfig] Failed to initialize: Failed to read config file: " + path_));
  }
  // The file now exists but lacks required keys, so this attempt fails at parsing rather than
  // reading, showing the first failure was not kept.
  write(R"({"version":"1"})");
  {
    testing::LogCapture logs;
    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_TRUE(logs.has("ERROR", "[AdminConfig] Failed to initialize: Failed to parse config JSON"));
  }
  write(document(R"("face":{"min_size":2})"));
  auto manager = holder.get();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->get_filter_config("face")->min_size, 2u);
}

TEST_F(AdminConfigManagerTest, LoadedOnceAndKeptWhenTheFileChanges) {
  write(document(R"("face":{"min_size":2})"));
  ManagerOnFirstUse holder([this] { return path_; });
  testing::LogCapture logs;

  // Eight threads wait on go so their first get() calls overlap; every one must receive the same
  // pointer and the load message must be logged once.
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<const AdminConfigManager>> got(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      got[i] = holder.get();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto& m : got) EXPECT_EQ(m, got[0]);
  EXPECT_EQ(logs.matching("[AdminConfig] Loaded config from").size(), 1u);

  // After a successful load, neither new file content nor deletion reaches the held manager, and
  // nothing more is logged.
  write(document(R"("face":{"min_size":9})"));
  EXPECT_EQ(holder.get()->get_filter_config("face")->min_size, 2u);
  fs::remove(path_);
  EXPECT_EQ(holder.get(), got[0]);
  EXPECT_EQ(logs.lines().size(), 1u);
}

// The process-wide manager reads config/admin_config.json under the working directory.
TEST_F(AdminConfigManagerTest, ProcessWideLookupUnderTheWorkingDirectory) {
  testing::ScopedCwd cwd(root_);
  EXPECT_EQ(get_default_config_path(), path_);
  write(document(R"("face":{"min_confidence":0.6,"min_capture_quality":0.25})"));
  auto face = get_filter_config("face");
  ASSERT_TRUE(face.has_value());
  EXPECT_EQ(face->min_confidence, 0.6f);
  EXPECT_EQ(face->min_capture_quality, 0.25f);
  EXPECT_FALSE(face->min_size.has_value());
  EXPECT_FALSE(get_filter_config("Face").has_value());
  EXPECT_EQ(admin_config_manager(), admin_config_manager());
}

TEST_F(AdminConfigManagerTest, WorkingDirectoryNotUtf8GivesTheRelativePath) {
  // The folder name holds a byte that is not valid UTF-8, so the default path is given in its
  // relative form.
  const fs::path odd = root_ / "bad\xFFname";
  fs::create_directories(odd);
  testing::ScopedCwd cwd(odd);
  EXPECT_EQ(get_default_config_path(), "config/admin_config.json");
}

}  // namespace
}  // namespace orvantis::admin_config
