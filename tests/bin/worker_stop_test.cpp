// Stopping and killing the real worker binary, idle or while its phase-1
// script runs: nothing the script started is left running, the worker ends as
// that signal ends a process, and the command stays claimed.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/pipeline_command.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "support/worker_process.h"

namespace orvantis::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kVideo = "5d3c8a4e-1f0b-4c7e-9a21-6b8e0d2f4c11";

// The release pack, run by /bin/sh in place of Python: starts a grandchild in
// its group, notes both pids in the worker's directory, and waits.
constexpr const char* kSleepingReleasePack =
    "sleep 300 &\n"
    "echo $! > grandchild.pid\n"
    "echo $$ > script.tmp && mv script.tmp script.pid\n"
    "wait\n";

struct Script {
  pid_t pid;
  pid_t grandchild;
};

bool ended_by(std::optional<int> status, int sig) { return status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig; }

std::string describe(std::optional<int> status) {
  if (!status) return "still running";
  if (WIFSIGNALED(*status)) return std::string("ended by SIG") + sigabbrev_np(WTERMSIG(*status));
  return "exited with " + std::to_string(WEXITSTATUS(*status));
}

class WorkerStopTest : public ::testing::Test {
 protected:
  WorkerStopTest() {
    fs::create_directories(dir_ / "scripts");
    write_file(dir_ / "scripts" / "release_pack.py", kSleepingReleasePack);
  }

  // A worker in a directory of its own, dir_/name.
  std::unique_ptr<WorkerProcess> start_worker(const std::string& name, const std::vector<int>& ignored = {}) {
    fs::create_directories(dir_ / name);
    return std::make_unique<WorkerProcess>(dir_ / name,
                                           std::map<std::string, std::string>{
                                               {"DATABASE_URL", db_.url()},
                                               {"ORVANTIS_PYTHON_PATH", "/bin/sh"},
                                               {"ORVANTIS_SCRIPTS_DIR", (dir_ / "scripts").string()},
                                               {"ORVANTIS_OUTPUT_DIR", (dir_ / "output").string()},
                                               {"NO_COLOR", "1"},
                                           },
                                           WorkerProcess::Stdout::kFile, ignored);
  }

  static bool started(const WorkerProcess& worker) {
    return eventually([&] { return worker.stdout_text().find("Pipeline worker started") != std::string::npos; },
                      30s);
  }

  // Queues a phase-1 command under `name` for the worker of dir_/name and
  // waits until its script runs.
  std::optional<Script> run_script(const std::string& name) {
    queue_pipeline_command(db_, name, "pipeline_phase1_pack", kVideo);
    const fs::path pid_file = dir_ / name / "script.pid";
    if (!eventually([&] { return fs::exists(pid_file); }, 60s)) return std::nullopt;
    return Script{std::stoi(read_text(pid_file)), std::stoi(read_text(dir_ / name / "grandchild.pid"))};
  }

  std::string status_of(const std::string& message_id) {
    return db_.scalar("SELECT status FROM command_queue WHERE message_id = $1", {pg::Param::text(message_id)});
  }

  TestDatabase db_;
  TempDir dir_{"worker_stop"};
};

TEST_F(WorkerStopTest, AStopSignalEndsTheScriptAndThenTheWorkerByThatSignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string name = sigabbrev_np(sig);
    SCOPED_TRACE(name);
    auto worker = start_worker(name);
    const std::optional<Script> script = run_script(name);
    ASSERT_TRUE(script.has_value()) << worker->stdout_text() << worker->stderr_text();

    worker->signal(sig);
    const std::optional<int> status = worker->wait_status(60s);
    EXPECT_TRUE(ended_by(status, sig)) << describe(status);
    // The script was reaped before the worker ended; the grandchild had its
    // SIGKILL by then.
    EXPECT_TRUE(process_gone(script->pid));
    EXPECT_TRUE(eventually([&] { return process_gone(script->grandchild); }, 20s));
    EXPECT_EQ(status_of(name), "processing");
    ::kill(-script->pid, SIGKILL);  // whatever a failure left behind
  }
}

TEST_F(WorkerStopTest, AKilledWorkerTakesItsScriptAlong) {
  auto worker = start_worker("killed");
  const std::optional<Script> script = run_script("killed");
  ASSERT_TRUE(script.has_value()) << worker->stdout_text() << worker->stderr_text();

  worker->signal(SIGKILL);
  EXPECT_TRUE(ended_by(worker->wait_status(60s), SIGKILL));
  EXPECT_TRUE(eventually([&] { return process_gone(script->pid); }, 20s));
  EXPECT_EQ(status_of("killed"), "processing");
  // Nothing of the worker is left to reach the grandchild.
  ::kill(-script->pid, SIGKILL);
}

TEST_F(WorkerStopTest, AnIdleWorkerStopsAtOnce) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string name = sigabbrev_np(sig);
    SCOPED_TRACE(name);
    auto worker = start_worker(name);
    ASSERT_TRUE(started(*worker)) << worker->stdout_text() << worker->stderr_text();
    worker->signal(sig);
    const std::optional<int> status = worker->wait_status(20s);
    EXPECT_TRUE(ended_by(status, sig)) << describe(status);
  }
}

TEST_F(WorkerStopTest, ASignalIgnoredAtStartStaysIgnored) {
  auto worker = start_worker("nohup", {SIGHUP});
  ASSERT_TRUE(started(*worker)) << worker->stdout_text() << worker->stderr_text();
  worker->signal(SIGHUP);
  // Still serving: a command sent afterwards runs its script.
  const std::optional<Script> script = run_script("nohup");
  ASSERT_TRUE(script.has_value()) << worker->stdout_text() << worker->stderr_text();
  worker->signal(SIGHUP);
  worker->signal(SIGTERM);
  const std::optional<int> status = worker->wait_status(60s);
  EXPECT_TRUE(ended_by(status, SIGTERM)) << describe(status);
  EXPECT_TRUE(process_gone(script->pid));
  ::kill(-script->pid, SIGKILL);
}

}  // namespace
}  // namespace orvantis::testing
