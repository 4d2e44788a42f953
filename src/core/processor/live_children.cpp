#include "core/processor/live_children.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/os_error.h"

namespace orvantis::processor {
namespace {

using Clock = std::chrono::steady_clock;

struct Registry {
  std::mutex mutex;
  std::set<pid_t> pids;
};

// Never destroyed: a stop keeps its lock while the process ends.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void wait_group_gone(pid_t group, Clock::time_point until) {
  while (::kill(-group, 0) == 0 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

pid_t start_listed_child(const std::function<pid_t()>& start) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const pid_t pid = start();
  if (pid > 0) {
    const int saved = errno;
    r.pids.insert(pid);
    errno = saved;
  }
  return pid;
}

Result<std::optional<int>> reap_listed_child(pid_t pid, int flags) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, flags);
    if (got == pid) {
      r.pids.erase(pid);
      return std::optional<int>(status);
    }
    if (got == 0) return std::optional<int>();
    if (errno == EINTR) continue;
    const int err = errno;
    if (err == ECHILD) r.pids.erase(pid);
    return os_error(err);
  }
}

void kill_listed_children_for_exit() {
  Registry& r = registry();
  r.mutex.lock();  // kept: the process is ending
  for (pid_t pid : r.pids) {
    // Unreaped, so the group of that number is still the child's own.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  for (pid_t pid : r.pids) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  const auto until = Clock::now() + kGroupGoneWait;
  for (pid_t pid : r.pids) wait_group_gone(pid, until);
  r.pids.clear();
}

}  // namespace orvantis::processor
