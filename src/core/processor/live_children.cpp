#include "core/processor/live_children.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Whether /proc shows this process's own pid namespace, so that the numbers
// in it are the ones this process uses.
bool proc_is_ours() {
  static const bool ours = [] {
    char buf[32];
    const ssize_t n = ::readlink("/proc/self", buf, sizeof buf);
    return n > 0 && std::string_view(buf, static_cast<std::size_t>(n)) == std::to_string(::getpid());
  }();
  return ours;
}

// Whether a process of `group` still runs (is in any state but ended), as
// /proc shows; nullopt when /proc cannot tell.
std::optional<bool> group_runs_by_proc(pid_t group) {
  if (!proc_is_ours()) return std::nullopt;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return std::nullopt;
  struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
  } closer{dir};
  while (const dirent* entry = ::readdir(dir)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    const std::string path = std::string("/proc/") + entry->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // gone meanwhile
    // The fields needed come first; the rest of the line is not read.
    char line[512];
    const ssize_t n = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (n <= 0) continue;
    line[n] = '\0';
    // The state and the group follow the command name, which is in
    // parentheses and may hold any character, ')' too; nothing after it does.
    const char* name_end = std::strrchr(line, ')');
    char state = 0;
    int parent = 0, pgrp = 0;
    if (name_end == nullptr || std::sscanf(name_end + 1, " %c %d %d", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// Whether no process of `group` runs any more.
bool group_gone(pid_t group) {
  if (::kill(-group, 0) != 0) return true;
  // kill finds zombies too: a member that ended stays until its parent reaps
  // it, which an init may take its time to do.
  const std::optional<bool> runs = group_runs_by_proc(group);
  return runs.has_value() && !*runs;
}

// Reaps the members of `group` that are this process's own children: orphans
// that the system handed to it, as it does to the init of a pid namespace or
// to a subreaper. Called with the registry's lock held, so that no listed
// child is reaped here: the leader of `group` is reaped already, and every
// listed child leads a group of its own, of its own number.
void reap_orphans_locked(const Registry& r, pid_t group) {
  if (r.pids.contains(group)) return;  // the number is a new child's now
  int status = 0;
  while (::waitpid(-group, &status, WNOHANG) > 0) {
  }
}

bool wait_until_group_gone(Registry& r, pid_t group, Clock::time_point until, bool lock_held) {
  for (;;) {
    // Looked at first: once only ended members are seen, each of them has
    // the parent that will reap it already, so the reaping after the look
    // takes every one that is this process's own.
    const bool gone = group_gone(group);
    if (lock_held) {
      reap_orphans_locked(r, group);
    } else {
      std::lock_guard lock(r.mutex);
      reap_orphans_locked(r, group);
    }
    if (gone) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

bool wait_group_gone(pid_t group, Clock::time_point until) {
  return wait_until_group_gone(registry(), group, until, false);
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
  const std::vector<pid_t> children(r.pids.begin(), r.pids.end());
  for (pid_t pid : children) {
    // Unreaped, so the group of that number is still the child's own.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  for (pid_t pid : children) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  r.pids.clear();
  const auto until = Clock::now() + kGroupGoneWait;
  for (pid_t pid : children) wait_until_group_gone(r, pid, until, true);
}

}  // namespace orvantis::processor
