#include "core/processor/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/worker_process.h"

namespace orvantis::processor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

struct Output {
  std::vector<std::string> out, err, errors;
};

ChildProcess::Handlers collect(Output& o) {
  return {[&o](ChildProcess::Stream s, std::string_view line) {
            (s == ChildProcess::Stream::kStdout ? o.out : o.err).emplace_back(line);
          },
          [&o](ChildProcess::Stream, const Error& e) { o.errors.push_back(e.message()); }};
}

SpawnOptions shell(const std::string& script) { return {"/bin/sh", false, {"-c", script}, {}, false}; }

TEST(ChildProcessTest, HandsOverEveryLineOfBothStreamsAndTheExitStatus) {
  // More than a pipe holds, a CRLF line, a stream ending without a line feed,
  // and lines written just before the exit.
  auto child = ChildProcess::spawn(shell(
      "i=0; while [ $i -lt 20000 ]; do echo line$i; i=$((i+1)); done; "
      "printf 'crlf\\r\\n' ; printf 'e1\\n\\n' >&2; printf tail; exit 3"));
  ASSERT_TRUE(child.ok()) << child.error().full();
  Output o;
  auto status = child->read_until_exit(collect(o), std::nullopt);
  ASSERT_TRUE(status.ok()) << status.error().full();
  ASSERT_TRUE(status->has_value());
  EXPECT_FALSE((*status)->success());
  EXPECT_EQ((*status)->display(), "exit status: 3");
  ASSERT_EQ(o.out.size(), 20002u);
  EXPECT_EQ(o.out[0], "line0");
  EXPECT_EQ(o.out[19999], "line19999");
  EXPECT_EQ(o.out[20000], "crlf");
  EXPECT_EQ(o.out[20001], "tail");
  EXPECT_THAT(o.err, ElementsAre("e1", ""));
  EXPECT_TRUE(o.errors.empty());
}

TEST(ChildProcessTest, AStreamWithoutLineFeedsComesInPiecesOfOneMebibyte) {
  // 2.5 MiB of one line: two full pieces while it runs, the rest at the end.
  auto child = ChildProcess::spawn(shell("head -c 2621440 /dev/zero | tr '\\0' x; echo; echo next"));
  ASSERT_TRUE(child.ok()) << child.error().full();
  Output o;
  auto status = child->read_until_exit(collect(o), std::nullopt);
  ASSERT_TRUE(status.ok()) << status.error().full();
  ASSERT_EQ(o.out.size(), 4u);
  EXPECT_EQ(o.out[0], std::string(1 << 20, 'x'));
  EXPECT_EQ(o.out[1], std::string(1 << 20, 'x'));
  EXPECT_EQ(o.out[2], std::string(512 * 1024, 'x'));
  EXPECT_EQ(o.out[3], "next");
}

TEST(ChildProcessTest, StatusTexts) {
  struct Case {
    const char* name;
    const char* script;
    const char* want;
    bool success;
  } const cases[] = {
      {"success", "exit 0", "exit status: 0", true},
      {"exit code", "exit 2", "exit status: 2", false},
      {"killed", "kill -9 $$", "signal: 9 (SIGKILL)", false},
      {"terminated", "kill -15 $$", "signal: 15 (SIGTERM)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = ChildProcess::spawn(shell(c.script));
    ASSERT_TRUE(child.ok());
    Output o;
    auto status = child->read_until_exit(collect(o), std::nullopt);
    ASSERT_TRUE(status.ok() && status->has_value());
    EXPECT_EQ((*status)->display(), c.want);
    EXPECT_EQ((*status)->success(), c.success);
  }
}

// Ignores SIGPIPE and SIGUSR2 and blocks SIGUSR1 in this thread, as the
// worker ignores and blocks signals of its own, until the object goes away.
class ScopedSignalChanges {
 public:
  ScopedSignalChanges() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe_);
    sigaction(SIGUSR2, &ignore, &old_usr2_);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask_);
  }
  ~ScopedSignalChanges() {
    sigaction(SIGPIPE, &old_pipe_, nullptr);
    sigaction(SIGUSR2, &old_usr2_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  struct sigaction old_pipe_ {}, old_usr2_ {};
  sigset_t old_mask_;
};

TEST(ChildProcessTest, StartsInItsOwnGroupWithDefaultSignalsAndOnlyItsStandardStreams) {
  // What the worker does to itself must not reach the script.
  ScopedSignalChanges worker_like;

  auto child = ChildProcess::spawn(shell("grep -E '^Sig(Ign|Blk)' /proc/$$/status; ls /proc/$$/fd"));
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(getpgid(child->pid()), child->pid());
  Output o;
  ASSERT_TRUE(child->read_until_exit(collect(o), std::nullopt).ok());
  ASSERT_EQ(o.out.size(), 5u);
  // glibc's two internal signals (32 and 33, below SIGRTMIN) stay ignored;
  // no program can use them.
  const auto mask = [](const std::string& line) {
    return std::stoull(line.substr(line.find('\t') + 1), nullptr, 16) & ~((1ull << 31) | (1ull << 32));
  };
  EXPECT_THAT(o.out[0], ::testing::StartsWith("SigBlk:"));
  EXPECT_EQ(mask(o.out[0]), 0u) << o.out[0];
  EXPECT_THAT(o.out[1], ::testing::StartsWith("SigIgn:"));
  EXPECT_EQ(mask(o.out[1]), 0u) << o.out[1];
  EXPECT_THAT(std::vector<std::string>(o.out.begin() + 2, o.out.end()), ElementsAre("0", "1", "2"));
}

TEST(ChildProcessTest, AddedVariablesReplaceInheritedOnes) {
  testing::ScopedEnv inherited("PW_CHILD_TEST", "inherited");
  testing::ScopedEnv kept("PW_CHILD_KEPT", "kept");
  SpawnOptions o{"/usr/bin/env", false, {}, {{"PW_CHILD_TEST", "added"}, {"PW_CHILD_NEW", "new"}}, false};
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child.ok());
  Output out;
  ASSERT_TRUE(child->read_until_exit(collect(out), std::nullopt).ok());
  std::vector<std::string> ours;
  for (const auto& line : out.out) {
    if (line.starts_with("PW_CHILD_")) ours.push_back(line);
  }
  EXPECT_THAT(ours, ::testing::UnorderedElementsAre("PW_CHILD_KEPT=kept", "PW_CHILD_TEST=added", "PW_CHILD_NEW=new"));
}

TEST(ChildProcessTest, RefusesWhatCannotBePassedAndRunsOnlyTheGivenPath) {
  // A PATH of its own: every folder on it can be entered, whatever the
  // caller's PATH holds.
  testing::ScopedEnv path("PATH", "/usr/bin:/bin");
  struct Case {
    const char* name;
    SpawnOptions options;
    const char* want;
  } const cases[] = {
      {"NUL in an argument", {"/bin/sh", false, {"-c", std::string("true\0x", 6)}, {}, false},
       "argument holds a NUL byte: \"true\\0x\""},
      {"NUL in a variable", {"/bin/sh", false, {"-c", "true"}, {{"UUID", std::string("a\0b", 3)}}, false},
       "environment variable \"UUID\" holds a NUL byte"},
      {"bare name, no PATH search", {"sh", false, {"-c", "true"}, {}, false}, "No such file or directory (os error 2)"},
      {"missing program", {"/nonexistent/python3", false, {}, {}, false}, "No such file or directory (os error 2)"},
      {"not executable", {"/etc/passwd", false, {}, {}, false}, "Permission denied (os error 13)"},
      {"not found on PATH", {"pw-no-such-tool", true, {}, {}, false}, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = ChildProcess::spawn(c.options);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().message(), c.want);
  }
  // A bare name is found through PATH only when asked.
  auto found = ChildProcess::spawn({"sh", true, {"-c", "true"}, {}, true});
  ASSERT_TRUE(found.ok()) << found.error().full();
  Output o;
  EXPECT_TRUE(found->read_until_exit(collect(o), std::nullopt).ok());
}

// The parent-death signal belongs to the thread that started the child: a
// worker killed outright takes its script along, and so does a thread that
// ends.
TEST(ChildProcessTest, DiesWithTheThreadThatStartedIt) {
  std::optional<ChildProcess> child;
  std::thread([&child] {
    auto started = ChildProcess::spawn(shell("exec sleep 300"));
    if (started.ok()) child.emplace(std::move(started).value());
  }).join();
  ASSERT_TRUE(child.has_value());
  Output o;
  auto status = child->read_until_exit(collect(o), Clock::now() + std::chrono::seconds(60));
  ASSERT_TRUE(status.ok()) << status.error().full();
  ASSERT_TRUE(status->has_value()) << "still running after its thread ended";
  EXPECT_EQ((*status)->display(), "signal: 9 (SIGKILL)");
}

TEST(ChildProcessTest, DeadlineThenKillTakesTheWholeGroup) {
  auto child = ChildProcess::spawn(shell("sleep 300 & echo $!; sleep 300"));
  ASSERT_TRUE(child.ok());
  Output o;
  const auto started = Clock::now();
  auto status = child->read_until_exit(collect(o), started + std::chrono::seconds(1));
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->has_value());
  EXPECT_GE(Clock::now() - started, std::chrono::seconds(1));
  ASSERT_EQ(o.out.size(), 1u);
  const pid_t grandchild = std::stoi(o.out[0]);
  const pid_t pid = child->pid();

  ASSERT_TRUE(child->kill_and_reap().ok());
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // reaped already
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(grandchild); }, std::chrono::seconds(20)));
}

// Makes this process the one that the system hands orphans to, as it does to
// a worker running as PID 1, until the object goes away.
class ScopedSubreaper {
 public:
  ScopedSubreaper() {
    int was = 0;
    ok_ = ::prctl(PR_GET_CHILD_SUBREAPER, &was) == 0 && ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    was_ = was;
  }
  ~ScopedSubreaper() {
    if (ok_) ::prctl(PR_SET_CHILD_SUBREAPER, was_);
  }
  ScopedSubreaper(const ScopedSubreaper&) = delete;
  ScopedSubreaper& operator=(const ScopedSubreaper&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  int was_ = 0;
};

TEST(ChildProcessTest, AKillReapsTheOrphansThatComeToUsAndLeavesNoZombie) {
  ScopedSubreaper as_init;
  ASSERT_TRUE(as_init.ok());
  auto child = ChildProcess::spawn(shell("sleep 300 & echo $!; wait"));
  ASSERT_TRUE(child.ok());
  Output o;
  ASSERT_TRUE(child->read_until_exit(collect(o), Clock::now() + std::chrono::seconds(1)).ok());
  ASSERT_EQ(o.out.size(), 1u);
  const pid_t grandchild = std::stoi(o.out[0]);
  const pid_t group = child->pid();

  // The killed grandchild is this process's child now, and nobody else would
  // reap it: the wait does, and nothing of the group is left.
  ASSERT_TRUE(child->kill_and_reap().ok());
  EXPECT_EQ(::kill(-group, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(::kill(grandchild, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  ::kill(-group, SIGKILL);  // whatever a failure left behind
}

TEST(ChildProcessTest, DestroyingAnUnreapedHandleKillsTheGroupAndLeavesNoZombie) {
  pid_t pid, grandchild;
  {
    auto child = ChildProcess::spawn(shell("sleep 300 & echo $!; sleep 300"));
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    Output o;
    ASSERT_TRUE(child->read_until_exit(collect(o), Clock::now() + std::chrono::seconds(1)).ok());
    ASSERT_EQ(o.out.size(), 1u);
    grandchild = std::stoi(o.out[0]);
  }
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(grandchild); }, std::chrono::seconds(20)));
}

TEST(ChildProcessTest, ALeftoverProcessHoldingThePipesDoesNotHoldTheWait) {
  auto child = ChildProcess::spawn(shell("sleep 300 & echo done"));
  ASSERT_TRUE(child.ok());
  const pid_t group = child->pid();
  Output o;
  const auto started = Clock::now();
  auto status = child->read_until_exit(collect(o), std::nullopt);
  const auto took = Clock::now() - started;
  ::kill(-group, SIGKILL);  // the leftover sleep
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(status->has_value());
  EXPECT_TRUE((*status)->success());
  EXPECT_THAT(o.out, ElementsAre("done"));
  EXPECT_LT(took, std::chrono::seconds(100));
}

TEST(ChildProcessTest, AFailedWaitIsAnError) {
  auto child = ChildProcess::spawn(shell("exit 0"));
  ASSERT_TRUE(child.ok());
  // Someone else reaps the child first.
  ASSERT_EQ(waitpid(child->pid(), nullptr, 0), child->pid());
  Output o;
  auto status = child->read_until_exit(collect(o), std::nullopt);
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error().message(), HasSubstr("(os error 10)"));
}

}  // namespace
}  // namespace orvantis::processor
