// For tests of calls that must never wait on what they find (a FIFO without a
// writer in place of a file): the call runs on a thread of its own, so that a
// regression fails the test instead of hanging it. Tests only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

namespace orvantis::testing {

// Lets a reader that waits on the FIFO at `path` go on: a writer appears and
// leaves at once, so the reader sees the end of the data.
inline void release_fifo_reader(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// The result of `call`, run on another thread. When it has not returned after
// a grace period far above any real run, the test fails and `release` is
// called so that the call can end and its thread be joined.
template <typename Call>
auto call_or_fail_on_hang(Call call, const std::function<void()>& release) -> decltype(call()) {
  auto pending = std::async(std::launch::async, std::move(call));
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not return: it waits on what it reads";
    release();
  }
  return pending.get();
}

}  // namespace orvantis::testing
