// Runs the real pipeline_worker binary for end-to-end tests: its own working
// directory, a chosen environment, standard output and error captured to
// files. The process is killed and reaped when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvantis::testing {

class WorkerProcess {
 public:
  // Where the process's standard output goes: a file read by stdout_text(),
  // or a pipe that nobody reads (its reader already gone).
  enum class Stdout { kFile, kBrokenPipe };

  // Starts the binary in `workdir` with exactly `env` as its environment
  // (PATH and HOME are added when absent), the default SIGPIPE disposition,
  // and the signals in `ignored` ignored, as nohup leaves SIGHUP.
  WorkerProcess(const std::filesystem::path& workdir, std::map<std::string, std::string> env,
                Stdout out = Stdout::kFile, const std::vector<int>& ignored = {});
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends `sig` to the process while it runs.
  void signal(int sig);

  // Waits up to `timeout` for the process to exit; gives its exit status
  // (128 plus the signal's number when a signal ended it).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // The same, with the wait status as the system gives it (WIFSIGNALED...).
  std::optional<int> wait_status(std::chrono::milliseconds timeout);
  // Kills the process (if running) and reaps it.
  void stop();

  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_, err_;
};

// True once `pid` has ended: no such process, or a zombie that nothing runs
// any more (left to whoever reaps it).
bool process_gone(pid_t pid);

// Polls `condition` every 20 ms until it holds or `timeout` passes.
template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace orvantis::testing
