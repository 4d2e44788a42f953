// The wait for a killed child's group: it ends once nothing of the group runs.
#include "core/processor/live_children.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace orvantis::processor {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A process that makes a child leading a group of its own, lets that child
// end and never reaps it: the group then holds only a zombie, whose parent
// still runs. Killed and reaped when the object goes away.
class ZombieGroup {
 public:
  ZombieGroup() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    parent_ = ::fork();
    if (parent_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const pid_t zombie = ::fork();
      if (zombie == 0) {
        ::setpgid(0, 0);
        ::_exit(0);
      }
      siginfo_t info;
      // WNOWAIT: seen to have ended, and left unreaped.
      if (zombie > 0 && ::waitid(P_PID, zombie, &info, WEXITED | WNOWAIT) == 0) {
        (void)!::write(fds[1], &zombie, sizeof zombie);
      }
      for (;;) ::pause();
    }
    ::close(fds[1]);
    if (parent_ > 0 && ::read(fds[0], &zombie_, sizeof zombie_) != sizeof zombie_) zombie_ = -1;
    ::close(fds[0]);
  }
  ~ZombieGroup() {
    if (parent_ > 0) {
      ::kill(parent_, SIGKILL);
      ::waitpid(parent_, nullptr, 0);
    }
  }
  ZombieGroup(const ZombieGroup&) = delete;
  ZombieGroup& operator=(const ZombieGroup&) = delete;

  pid_t group() const { return zombie_; }

 private:
  pid_t parent_ = -1;
  pid_t zombie_ = -1;
};

TEST(LiveChildrenTest, AGroupHoldingOnlyAZombieIsGone) {
  ZombieGroup zombies;
  ASSERT_GT(zombies.group(), 0);
  ASSERT_EQ(::kill(-zombies.group(), 0), 0);  // the system still knows the group

  EXPECT_TRUE(wait_group_gone(zombies.group(), Clock::now() + 20s));
  // Not this process's child: it is left to its parent.
  EXPECT_EQ(::kill(-zombies.group(), 0), 0);
}

TEST(LiveChildrenTest, AGroupThatRunsIsNotGone) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) ::pause();
  }
  ASSERT_GT(child, 0);
  ::setpgid(child, child);  // either of the two may come first
  EXPECT_FALSE(wait_group_gone(child, Clock::now() + 50ms));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace orvantis::processor
