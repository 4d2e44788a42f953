// A child process whose standard output and standard error come back on pipes.
//
// `spawn` starts a program as the leader of a process group of its own, with
// every signal at its default disposition, an empty signal mask, and no open
// descriptor of ours besides its standard streams. `read_until_exit` reads both
// pipes line by line with poll, so neither can fill up and stall the child,
// until the child has exited or a deadline has passed; a process that the child
// left behind holding the pipes does not keep it waiting.
//
// The handle owns the child: destroying it while the child has not been reaped
// kills the child's whole process group and reaps the child, so no zombie is
// left. Until it is reaped the child is also listed in live_children.h, where
// a stop of the worker finds it. A handle is used by one thread at a time;
// separate handles are independent. Every failure comes back as an Error with
// the system's text.
//
// The child gets SIGKILL when the thread that started it ends (a parent-death
// signal, which the system ties to that thread, not to the process), so a
// worker killed outright does not leave its script running. In the worker
// that thread is the poll loop's, which lives as long as the process; a child
// started from a thread that ends earlier is killed when that thread ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace orvantis::processor {

// How a child ended, as the system reported it.
class ExitStatus {
 public:
  explicit ExitStatus(int raw) : raw_(raw) {}
  // Exited with status 0.
  bool success() const;
  // "exit status: 2", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
  std::string display() const;
  int raw() const { return raw_; }

 private:
  int raw_;
};

struct SpawnOptions {
  // Run exactly this path, unless `search_path` asks for a search of the
  // worker's PATH (for system tools named bare).
  std::string program;
  bool search_path = false;
  // The arguments after the program's own name (which is `program`).
  std::vector<std::string> args;
  // Added to the worker's whole environment, in order; each replaces an
  // inherited variable of the same name, so no name appears twice.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard input: the worker's own, or an empty one (/dev/null).
  bool empty_stdin = false;
};

class ChildProcess {
 public:
  enum class Stream { kStdout, kStderr };

  struct Handlers {
    // One line, without its line feed or carriage return and line feed; the
    // last piece of a stream is a line too when it does not end in one. Bytes
    // as written (not checked for UTF-8).
    std::function<void(Stream, std::string_view line)> line;
    // A read that failed; that stream is not read again.
    std::function<void(Stream, const Error& error)> read_error;
  };

  // Starts the child (defined in child_spawn.cpp). Fails with the system's
  // error when a pipe cannot be made or the program cannot be started
  // (missing, not executable: the child's own errno, sent back before its
  // exec), and with "argument holds a NUL byte: {}" or "environment variable
  // {} holds a NUL byte" for what the system cannot pass; nothing is left
  // running then.
  static Result<ChildProcess> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Called once. Hands every line of both streams to `handlers` until the
  // child exits, then reaps it and hands over what it had written before
  // exiting that is still in the pipes. Gives the exit status; nullopt when `deadline` came first
  // (the child is still running and owned by the handle); an error when
  // watching the pipes failed (the child is still owned by the handle) or
  // waiting for the child failed (the handle then gives the child up). A
  // line longer than 1 MiB is handed over in pieces of 1 MiB, each cut short
  // by up to 3 bytes where it would split a UTF-8 character.
  Result<std::optional<ExitStatus>> read_until_exit(
      const Handlers& handlers, std::optional<std::chrono::steady_clock::time_point> deadline);

  // Kills the child's process group and the child with SIGKILL, reaps the
  // child, and waits up to a second for the rest of the group to go (see
  // wait_group_gone in live_children.h). Fails
  // when the kill or the wait fails. Does nothing once the child is reaped.
  Status kill_and_reap();

 private:
  ChildProcess() = default;
  void close_fds();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int exit_fd_ = -1;  // pidfd, readable once the child has exited; -1 when the system has none
};

}  // namespace orvantis::processor
