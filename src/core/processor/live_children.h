// The children that this process started through ChildProcess and has not yet
// reaped: one process-wide list behind one lock, so that a thread which stops
// the process can kill and reap them (the worker's stop signals).
//
// A child leaves the list under the same lock in the same step in which it is
// reaped, so a listed pid always names that child: the system cannot hand the
// pid, or the process group of the same number, to another process while the
// child is unreaped. Every function is safe from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

#include "core/error.h"

namespace orvantis::processor {

// Runs `start`, which forks and gives the child's pid (or -1 with errno set),
// under the lock, and lists the pid it gives; so a stop cannot fall between
// the fork and the listing. Gives what `start` gave, errno kept.
pid_t start_listed_child(const std::function<pid_t()>& start);

// waitpid(pid, flags) for a listed child, repeated when a signal interrupts
// it. The child leaves the list once it is reaped, or once the system no
// longer knows it (ECHILD: something else reaped it). Gives the wait status,
// nullopt when WNOHANG found the child still running, or the system's error.
// Blocks while a stop holds the lock (see below), for good.
Result<std::optional<int>> reap_listed_child(pid_t pid, int flags);

// How long a killed child's group is given to go after the child is reaped.
inline constexpr std::chrono::seconds kGroupGoneWait{1};

// Waits, in steps of a few milliseconds, until no process of `group` runs any
// more or `until` has come; gives true when the group went, false when time
// ran out. A member that has ended but is not yet reaped (a zombie) no longer
// runs, so it does not hold the wait. Members that are this process's own
// children (orphans handed to it, as to an init when it runs as PID 1) are
// reaped on the way. Call it only once the group's leader, a listed child, is
// reaped; a group whose number is again a listed child's is not reaped from.
bool wait_group_gone(pid_t group, std::chrono::steady_clock::time_point until);

// For the way out of the process only. Kills every listed child's process
// group and the child with SIGKILL, reaps each child, waits up to a second for
// the rest of each group to go (as wait_group_gone does), and then keeps the
// lock for good: no other thread can start a child or take the outcome of one
// afterwards, so nothing acts on a script that was stopped this way.
void kill_listed_children_for_exit();

}  // namespace orvantis::processor
