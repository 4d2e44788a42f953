// Changes the working directory for the life of the object, then goes back to
// the one it replaced, so a failed assertion leaves the next test where it
// started. Tests only; not for use while other threads use relative paths.
#pragma once

#include <filesystem>

namespace orvantis::testing {

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace orvantis::testing
