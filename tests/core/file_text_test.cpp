#include "core/file_text.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace orvantis {
namespace {

namespace fs = std::filesystem;
using ::orvantis::testing::call_or_fail_on_hang;
using ::orvantis::testing::release_fifo_reader;
using ::orvantis::testing::TempDir;
using ::orvantis::testing::write_file;

// Lowers the address-space limit to what the process uses now plus 1 GiB, and
// puts the old limit back at the end: a read that grows without end then fails
// with an allocation error instead of taking the machine's memory.
class ScopedAddressSpaceCap {
 public:
  ScopedAddressSpaceCap() {
    ok_ = ::getrlimit(RLIMIT_AS, &old_) == 0;
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    if (!ok_ || pages <= 0) return;
    rlimit capped = old_;
    const rlim_t want = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
    if (old_.rlim_cur == RLIM_INFINITY || want < old_.rlim_cur) capped.rlim_cur = want;
    ok_ = ::setrlimit(RLIMIT_AS, &capped) == 0;
  }
  ~ScopedAddressSpaceCap() {
    if (ok_) ::setrlimit(RLIMIT_AS, &old_);
  }
  ScopedAddressSpaceCap(const ScopedAddressSpaceCap&) = delete;
  ScopedAddressSpaceCap& operator=(const ScopedAddressSpaceCap&) = delete;

 private:
  rlimit old_{};
  bool ok_ = false;
};

TEST(ReadFile, TakesOnlyRegularFilesAndNeverWaits) {
  TempDir dir("file_text");
  write_file(dir / "plain", "some text");
  fs::create_symlink(dir / "plain", dir / "link-to-plain");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  fs::create_symlink("/dev/zero", dir / "link-to-zero");
  fs::create_directory(dir / "directory");

  struct Case {
    const char* name;
    fs::path path;
    const char* want;  // the text read, or the error message
    bool ok;
  };
  const Case cases[] = {
      {"regular file", dir / "plain", "some text", true},
      {"link to a regular file", dir / "link-to-plain", "some text", true},
      {"fifo without a writer", dir / "fifo", "Not a regular file: a FIFO", false},
      {"link to a fifo", dir / "link-to-fifo", "Not a regular file: a FIFO", false},
      {"link to /dev/zero", dir / "link-to-zero", "Not a regular file: a character device", false},
      {"directory", dir / "directory", "Is a directory (os error 21)", false},
      {"missing", dir / "missing", "No such file or directory (os error 2)", false},
  };
  ScopedAddressSpaceCap cap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got =
        call_or_fail_on_hang([&] { return read_file(c.path); }, [&] { release_fifo_reader(dir / "fifo"); });
    EXPECT_EQ(got.ok(), c.ok);
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want);
  }

  // Files under /proc give a size of 0 and are still read whole.
  Result<std::string> stat = read_file("/proc/self/stat");
  ASSERT_TRUE(stat.ok()) << stat.error().message();
  EXPECT_EQ(stat->substr(0, std::to_string(::getpid()).size() + 1), std::to_string(::getpid()) + " ");
}

}  // namespace
}  // namespace orvantis
