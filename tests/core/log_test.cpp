/*
 * Checks the logger's line layout with and without ANSI colour, NO_COLOR handling in init, routing
 * by print_out and print_err, and that lines written from several threads come out whole. The
 * colour setting and the test sink are process-wide state these tests share. The sink captures
 * lines instead of writing them, and it is cleared before the thread test writes to real standard
 * output.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvantis::log {
namespace {

using testing::ScopedEnv;

// An ISO 8601 UTC time with microseconds.
const std::regex kTime(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)");

// The line with its time replaced by "<T>", after checking the time's form.
std::string masked(const std::string& line) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(line, m, kTime)) << line;
  // Only the first match is replaced, so a time-like text later in the line still shows.
  return std::regex_replace(line, kTime, "<T>", std::regex_constants::format_first_only);
}

// Level names are right-aligned to five characters, hence two spaces before INFO and WARN. In
// colour, the time and = are dim (SGR 2), keys italic (3), and each level has its own colour code.
TEST(LogTest, LineLayout) {
  struct Row {
    const char* name;
    Level level;
    bool color;
    std::string want;
  } rows[] = {
      {"info plain", Level::kInfo, false, "<T>  INFO Processing a=1 file_uuid=u-1"},
      {"trace plain", Level::kTrace, false, "<T> TRACE Processing a=1 file_uuid=u-1"},
      {"debug plain", Level::kDebug, false, "<T> DEBUG Processing a=1 file_uuid=u-1"},
      {"warn plain", Level::kWarn, false, "<T>  WARN Processing a=1 file_uuid=u-1"},
      {"error plain", Level::kError, false, "<T> ERROR Processing a=1 file_uuid=u-1"},
      {"info coloured", Level::kInfo, true,
       "\x1b[2m<T>\x1b[0m \x1b[32m INFO\x1b[0m Processing \x1b[3ma\x1b[0m\x1b[2m=\x1b[0m1 "
       "\x1b[3mfile_uuid\x1b[0m\x1b[2m=\x1b[0mu-1"},
      {"trace coloured", Level::kTrace, true,
       "\x1b[2m<T>\x1b[0m \x1b[35mTRACE\x1b[0m Processing \x1b[3ma\x1b[0m\x1b[2m=\x1b[0m1 "
       "\x1b[3mfile_uuid\x1b[0m\x1b[2m=\x1b[0mu-1"},
  };
  for (const Row& r : rows) {
    std::string line = format_line(r.level, "Processing", {field("a", 1), {"file_uuid", "u-1"}}, r.color);
    EXPECT_EQ(masked(line), r.want) << r.name;
  }
  EXPECT_EQ(masked(format_line(Level::kInfo, "Connected to database", {}, false)), "<T>  INFO Connected to database");
  EXPECT_EQ(masked(format_line(Level::kWarn, "w", {}, true)), "\x1b[2m<T>\x1b[0m \x1b[33m WARN\x1b[0m w");
  EXPECT_NE(format_line(Level::kDebug, "d", {}, true).find("\x1b[34mDEBUG"), std::string::npos);
  EXPECT_NE(format_line(Level::kError, "e", {}, true).find("\x1b[31mERROR"), std::string::npos);
}

TEST(LogTest, InitReadsNoColor) {
  struct Row {
    const char* name;
    std::optional<std::string> no_color;  // nullopt: unset
    bool coloured;
  } rows[] = {
      {"unset", std::nullopt, true},
      {"empty", "", true},
      {"set", "1", false},
      {"not utf-8 leaves colour on", "\xFF", true},
  };
  std::vector<std::pair<Stream, std::string>> lines;
  set_sink_for_testing([&](Stream s, std::string_view line) { lines.emplace_back(s, std::string(line)); });
  for (const Row& r : rows) {
    ScopedEnv no_color("NO_COLOR", r.no_color);
    // init runs after ScopedEnv has set or unset NO_COLOR for this row, so it reads that row's
    // value. The variable is restored when each iteration ends.
    init();
    lines.clear();
    info("hello", {field("n", 2)});
    ASSERT_EQ(lines.size(), 1u) << r.name;
    EXPECT_EQ(lines[0].first, Stream::kOut);
    EXPECT_EQ(lines[0].second.find('\x1b') != std::string::npos, r.coloured) << r.name;
  }
  set_color(false);
  lines.clear();
  print_out("Rule 1 completed");
  print_err("failed item");
  // Cleared so later output, such as the thread test's, reaches the real streams.
  set_sink_for_testing(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(Stream::kOut, std::string("Rule 1 completed")));
  EXPECT_EQ(lines[1], std::make_pair(Stream::kErr, std::string("failed item")));
}

TEST(LogTest, LinesFromThreadsStayWhole) {
  testing::TempDir dir("orv_log_test");
  const std::string path = (dir / "stdout").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Flushing first keeps earlier buffered output out of the file. The saved descriptor restores
  // standard output afterwards.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  set_color(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // Long 300-character lines make any interleaving between threads cut through a line.
      std::string long_value(300, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0) {
          info("tick", {field("thread", t), {"v", long_value}});
        } else {
          print_out("plain " + long_value);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fd);

  std::ifstream in(path);
  std::string line;
  int count = 0;
  // The backreferences require all 300 letters to be the same, so a line spliced from two threads
  // fails. The count catches lost or merged lines.
  const std::regex whole(R"((\S+  INFO tick thread=\d v=([a-h])\2{299})|(plain ([a-h])\4{299}))");
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
  }
  EXPECT_EQ(count, 8 * 200);
}

}  // namespace
}  // namespace orvantis::log
