// Starting a child: the environment and arguments it gets, and the fork and
// exec between which it sets itself up. The handle and the reading of its
// output are in child_process.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "core/debug_string.h"
#include "core/os_error.h"
#include "core/processor/child_process.h"
#include "core/processor/live_children.h"

extern char** environ;

namespace orvantis::processor {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Result<std::vector<std::string>> child_environment(const SpawnOptions& o) {
  std::set<std::string_view> added;
  for (const auto& [name, value] : o.env) {
    if (has_nul(name) || has_nul(value)) {
      return Error(fmt::format("environment variable {} holds a NUL byte", debug_quoted(name)));
    }
    added.insert(name);
  }
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (added.count(entry.substr(0, entry.find('='))) == 0) out.emplace_back(entry);
  }
  for (const auto& [name, value] : o.env) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Moves a descriptor above the standard streams (which the worker may have
// closed), so that setting up the child's 0, 1 and 2 cannot overwrite it.
Status keep_above_std(Fd& fd) {
  if (fd.get() > 2) return {};
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return os_error(errno);
  fd.reset(moved);
  return {};
}

// What the child needs between fork and exec, all made by the parent: the
// child allocates nothing and calls only async-signal-safe functions.
struct ExecPlan {
  char* const* argv;
  char* const* envp;
  const char* const* programs;  // tried in order (one, unless PATH is searched)
  std::size_t program_count;
  pid_t parent;
  bool empty_stdin;
  int out_fd, err_fd;  // write ends, above 2
  int status_fd;       // close-on-exec; the child writes its errno here when it cannot start
  int max_fd;          // descriptors to close when the system has no close_range
};

[[noreturn]] void child_fails(const ExecPlan& p, int err) {
  while (::write(p.status_fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

void close_range_or_loop(const ExecPlan& p, unsigned first, unsigned last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(p.max_fd); ++fd) ::close(static_cast<int>(fd));
}

// In the forked child: never returns.
[[noreturn]] void exec_child(const ExecPlan& p) {
  // Killed with the thread that started it, so a worker killed outright takes
  // its script along; a parent already gone by now can no longer send it.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(p, errno);
  if (::getppid() != p.parent) ::_exit(127);
  if (::setpgid(0, 0) != 0) child_fails(p, errno);
  if (p.empty_stdin) {
    const int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0) child_fails(p, errno);
    if (fd != 0) {
      if (::dup2(fd, 0) < 0) child_fails(p, errno);
      ::close(fd);
    }
  }
  if (::dup2(p.out_fd, 1) < 0 || ::dup2(p.err_fd, 2) < 0) child_fails(p, errno);
  close_range_or_loop(p, 3, static_cast<unsigned>(p.status_fd) - 1);
  close_range_or_loop(p, static_cast<unsigned>(p.status_fd) + 1, ~0U);

  // Default dispositions first, while every signal is still blocked (the
  // parent blocked them around the fork), then an empty mask.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // As a PATH search does: go on past places where the program is not, and
  // report a refused permission over a later "not found".
  int err = ENOENT;
  bool denied = false;
  for (std::size_t i = 0; i < p.program_count; ++i) {
    ::execve(p.programs[i], p.argv, p.envp);
    err = errno;
    if (err == EACCES) {
      denied = true;
    } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT) {
      child_fails(p, err);
    }
  }
  child_fails(p, denied ? EACCES : err);
}

// The places `o.program` is looked for: itself, or each directory of the
// worker's PATH (by default /bin:/usr/bin) when asked and the name has no
// slash. An empty directory means the working directory.
std::vector<std::string> program_candidates(const SpawnOptions& o) {
  if (!o.search_path || o.program.empty() || o.program.find('/') != std::string::npos) return {o.program};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + o.program);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
}

int max_descriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 16;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& o) {
  if (has_nul(o.program)) return Error("argument holds a NUL byte: " + debug_quoted(o.program));
  std::vector<std::string> argv{o.program};
  for (const auto& a : o.args) {
    if (has_nul(a)) return Error("argument holds a NUL byte: " + debug_quoted(a));
    argv.push_back(a);
  }
  std::vector<std::string> envp = ORV_TRY(child_environment(o));

  std::vector<std::string> programs = program_candidates(o);

  int out_pipe[2], err_pipe[2], status_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return os_error(errno);
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return os_error(errno);
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return os_error(errno);
  Fd status_r(status_pipe[0]), status_w(status_pipe[1]);
  for (Fd* fd : {&out_w, &err_w, &status_w}) ORV_TRY(keep_above_std(*fd));
  for (int fd : {out_r.get(), err_r.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  std::vector<char*> argv_p = pointers(argv);
  std::vector<char*> envp_p = pointers(envp);
  std::vector<const char*> program_p;
  for (const auto& p : programs) program_p.push_back(p.c_str());
  const ExecPlan plan{argv_p.data(), envp_p.data(), program_p.data(), program_p.size(), ::getpid(),
                      o.empty_stdin, out_w.get(), err_w.get(), status_w.get(), max_descriptors()};

  // No handler of ours may run in the child before its dispositions are
  // reset: block everything across the fork.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = start_listed_child([&plan] {
    const pid_t forked = ::fork();
    if (forked == 0) exec_child(plan);
    return forked;
  });
  const int fork_err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return os_error(fork_err);
  out_w.reset();
  err_w.reset();
  status_w.reset();

  // The status pipe closes unread when the exec succeeded; otherwise it holds
  // the child's errno.
  int child_err = 0;
  std::size_t got = 0;
  while (got < sizeof child_err) {
    const ssize_t n = ::read(status_r.get(), reinterpret_cast<char*>(&child_err) + got, sizeof child_err - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  if (got == sizeof child_err) {
    (void)reap_listed_child(pid, 0);
    return os_error(child_err);
  }

  ChildProcess child;
  child.pid_ = pid;
  child.out_fd_ = out_r.release();
  child.err_fd_ = err_r.release();
  const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  child.exit_fd_ = pidfd >= 0 ? static_cast<int>(pidfd) : -1;
  return child;
}

}  // namespace orvantis::processor
