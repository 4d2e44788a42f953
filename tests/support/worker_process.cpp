#include "support/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "core/file_text.h"

namespace orvantis::testing {
namespace {

// The file's text, or nothing when it is not there (yet).
std::string file_text_or_empty(const std::filesystem::path& p) {
  Result<std::string> text = read_file(p.string());
  return text.ok() ? std::move(text).value() : std::string();
}

}  // namespace

WorkerProcess::WorkerProcess(const std::filesystem::path& workdir, std::map<std::string, std::string> env,
                             Stdout out, const std::vector<int>& ignored)
    : out_(workdir / "worker.stdout"), err_(workdir / "worker.stderr") {
  if (!env.count("PATH")) env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  if (!env.count("HOME")) env["HOME"] = workdir.string();
  // A sanitizer build's worker reports where the test run's own processes do.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name); value != nullptr && !env.count(name)) env[name] = value;
  }
  std::vector<std::string> entries;
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipe_fds[2] = {-1, -1};
  if (out == Stdout::kBrokenPipe && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
    ::close(pipe_fds[0]);  // no reader: every write to the pipe fails
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child starts with the default dispositions of SIGPIPE and of the
  // stop signals not asked to be ignored, and no signal blocked, whatever
  // this process does with them (a test run started in the background has
  // SIGINT ignored).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigemptyset(&none);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, sig);
  for (int sig : ignored) sigdelset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // An ignored disposition is inherited through exec: ignore the signals
  // here for the moment of the spawn.
  std::vector<struct sigaction> before(ignored.size());
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (std::size_t i = 0; i < ignored.size(); ++i) sigaction(ignored[i], &ignore, &before[i]);
  std::string bin = PIPELINE_WORKER_BIN;
  char* argv[] = {bin.data(), nullptr};
  if (posix_spawn(&pid_, bin.c_str(), &actions, &attr, argv, envp.data()) != 0) pid_ = -1;
  for (std::size_t i = 0; i < ignored.size(); ++i) sigaction(ignored[i], &before[i], nullptr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
}

WorkerProcess::~WorkerProcess() { stop(); }

void WorkerProcess::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

std::optional<int> WorkerProcess::wait_exit(std::chrono::milliseconds timeout) {
  const std::optional<int> status = wait_status(timeout);
  if (!status) return std::nullopt;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

std::optional<int> WorkerProcess::wait_status(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void WorkerProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string WorkerProcess::stdout_text() const { return file_text_or_empty(out_); }
std::string WorkerProcess::stderr_text() const { return file_text_or_empty(err_); }

bool process_gone(pid_t pid) {
  const std::string line = file_text_or_empty("/proc/" + std::to_string(pid) + "/stat");
  if (line.empty()) return true;
  // The state follows the command name, which is in parentheses.
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

}  // namespace orvantis::testing
