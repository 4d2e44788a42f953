// The child's handle: reading its output, waiting for it, killing it.
// Starting it is in child_spawn.cpp.
#include "core/processor/child_process.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/os_error.h"
#include "core/processor/live_children.h"
#include "core/utf8.h"

namespace orvantis::processor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 64 * 1024;
// A line longer than this is handed over in pieces of this size, so that a
// stream without line feeds cannot make the reader hold all of it.
constexpr std::size_t kMaxLine = 1024 * 1024;
// What is still read from a pipe after the child has exited: enough for
// anything it wrote before exiting, bounded against a leftover process that
// keeps writing.
constexpr std::size_t kDrainLimit = 4 * 1024 * 1024;
// Without a pidfd the exit is checked this often.
constexpr int kExitCheckMs = 20;

// One pipe being read: bytes not yet handed over as lines, and whether it is
// still open.
struct PipeReader {
  int fd;
  ChildProcess::Stream stream;
  std::string pending;
  std::size_t scanned = 0;  // bytes of `pending` known to hold no line feed

  bool open() const { return fd >= 0; }

  void hand_lines(const ChildProcess::Handlers& h) {
    std::size_t start = 0;
    for (;;) {
      const void* nl = std::memchr(pending.data() + scanned, '\n', pending.size() - scanned);
      if (!nl) break;
      const std::size_t end = static_cast<const char*>(nl) - pending.data();
      std::size_t line_end = end;
      if (line_end > start && pending[line_end - 1] == '\r') --line_end;
      h.line(stream, std::string_view(pending).substr(start, line_end - start));
      start = scanned = end + 1;
    }
    pending.erase(0, start);
    scanned = pending.size();
    if (pending.size() >= kMaxLine) {
      // Cut between characters, so that each piece of a valid line is valid;
      // the bytes of a character left over begin the next piece.
      std::size_t at = 0;
      while (pending.size() - at >= kMaxLine) {
        const std::string_view rest = std::string_view(pending).substr(at);
        const std::size_t piece = utf8_cut(rest, kMaxLine);
        h.line(stream, rest.substr(0, piece));
        at += piece;
      }
      pending.erase(0, at);
      scanned = pending.size();
    }
  }

  // The last piece of a stream, when it did not end in a line feed.
  void flush(const ChildProcess::Handlers& h) {
    if (!pending.empty()) {
      std::string_view rest(pending);
      if (rest.back() == '\r') rest.remove_suffix(1);
      h.line(stream, rest);
    }
    pending.clear();
    scanned = 0;
  }

  void close_stream(const ChildProcess::Handlers& h) {
    flush(h);
    ::close(fd);
    fd = -1;
  }

  // One read of what is there. Gives the number of bytes read (0 at the end
  // of the stream, when nothing is there yet, or after a failed read, which is
  // reported and closes the stream).
  std::size_t read_some(const ChildProcess::Handlers& h) {
    const std::size_t old = pending.size();
    pending.resize(old + kReadSize);
    ssize_t n = ::read(fd, pending.data() + old, kReadSize);
    const int err = errno;
    pending.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n > 0) {
      hand_lines(h);
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      close_stream(h);
    } else if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
      h.read_error(stream, os_error(err));
      close_stream(h);
    }
    return 0;
  }

  // After the child's exit: what the pipe still holds, then the last piece.
  void drain(const ChildProcess::Handlers& h) {
    std::size_t total = 0;
    while (open() && total < kDrainLimit) {
      const std::size_t n = read_some(h);
      if (n == 0) break;
      total += n;
    }
    if (open()) flush(h);
  }
};

}  // namespace

bool ExitStatus::success() const { return WIFEXITED(raw_) && WEXITSTATUS(raw_) == 0; }

std::string ExitStatus::display() const {
  if (WIFEXITED(raw_)) return fmt::format("exit status: {}", WEXITSTATUS(raw_));
  if (WIFSIGNALED(raw_)) {
    const int sig = WTERMSIG(raw_);
    const char* abbrev = sigabbrev_np(sig);
    std::string out = abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
    if (WCOREDUMP(raw_)) out += " (core dumped)";
    return out;
  }
  return fmt::format("unrecognized wait status: {}", raw_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      exit_fd_(std::exchange(other.exit_fd_, -1)) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    // Not reaped yet, so the group id is still the child's own.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    (void)reap_listed_child(pid_, 0);
  }
  close_fds();
}

void ChildProcess::close_fds() {
  for (int* fd : {&out_fd_, &err_fd_, &exit_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

Result<std::optional<ExitStatus>> ChildProcess::read_until_exit(const Handlers& handlers,
                                                                std::optional<Clock::time_point> deadline) {
  PipeReader pipes[2] = {{std::exchange(out_fd_, -1), Stream::kStdout, {}},
                         {std::exchange(err_fd_, -1), Stream::kStderr, {}}};
  struct CloseLeft {
    PipeReader* pipes;
    ~CloseLeft() {
      for (int i = 0; i < 2; ++i) {
        if (pipes[i].open()) ::close(pipes[i].fd);
      }
    }
  } close_left{pipes};

  for (;;) {
    pollfd fds[3];
    PipeReader* polled[3] = {nullptr, nullptr, nullptr};
    nfds_t n = 0;
    for (auto& p : pipes) {
      if (!p.open()) continue;
      polled[n] = &p;
      fds[n++] = {p.fd, POLLIN, 0};
    }
    const nfds_t exit_slot = n;
    if (exit_fd_ >= 0) fds[n++] = {exit_fd_, POLLIN, 0};

    int timeout_ms = exit_fd_ >= 0 ? -1 : kExitCheckMs;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      const int left_ms = static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
      timeout_ms = timeout_ms < 0 ? left_ms : std::min(timeout_ms, left_ms);
    }
    const int ready = ::poll(fds, n, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      // The child can no longer be watched; the handle still owns it.
      return os_error(errno);
    }

    if (ready > 0) {
      for (nfds_t i = 0; i < exit_slot; ++i) {
        if (fds[i].revents != 0) polled[i]->read_some(handlers);
      }
    }

    // Has the child exited? With a pidfd, only once it says so; without
    // one, at every turn.
    if (exit_fd_ < 0 || (ready > 0 && fds[exit_slot].revents != 0)) {
      auto waited = reap_listed_child(pid_, exit_fd_ >= 0 ? 0 : WNOHANG);
      if (!waited.ok()) {
        reaped_ = true;
        return std::move(waited).error();
      }
      if (waited->has_value()) {
        reaped_ = true;
        for (auto& p : pipes) p.drain(handlers);
        return std::optional<ExitStatus>(ExitStatus(**waited));
      }
    }

    if (deadline && Clock::now() >= *deadline) return std::optional<ExitStatus>();
  }
}

Status ChildProcess::kill_and_reap() {
  if (pid_ <= 0 || reaped_) return {};
  ::kill(-pid_, SIGKILL);
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return os_error(errno);
  auto waited = reap_listed_child(pid_, 0);
  reaped_ = true;
  if (!waited.ok()) return std::move(waited).error();
  // The rest of the group dies on its own time: give it a moment, so that
  // nothing of it still writes when the caller goes on.
  wait_group_gone(pid_, Clock::now() + kGroupGoneWait);
  return {};
}

}  // namespace orvantis::processor
