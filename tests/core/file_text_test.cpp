#include "core/file_text.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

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

// A Unix socket bound at `path`, closed at the end of the test.
class BoundSocket {
 public:
  explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (fd_ < 0 || name.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(ReadFile, TakesOnlyRegularFilesAndNeverWaits) {
  TempDir dir("file_text");
  write_file(dir / "plain", "some text");
  fs::create_symlink(dir / "plain", dir / "link-to-plain");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  fs::create_symlink("/dev/zero", dir / "link-to-zero");
  fs::create_directory(dir / "directory");
  BoundSocket socket(dir / "socket");
  ASSERT_TRUE(socket.bound());
  fs::create_symlink(dir / "socket", dir / "link-to-socket");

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
      {"socket", dir / "socket", "Not a regular file: a socket", false},
      {"link to a socket", dir / "link-to-socket", "Not a regular file: a socket", false},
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

TEST(ReadFile, HoldsNoMoreThanTheLimit) {
  TempDir dir("file_text");
  write_file(dir / "plain", "some text");
  // Sparse files: they take no room on the disk.
  for (const auto& [name, size] : {std::pair<const char*, std::uintmax_t>{"huge", std::uintmax_t{100} << 30},
                                   {"past-the-limit", kMaxFileBytes + 1}}) {
    write_file(dir / name, "");
    fs::resize_file(dir / name, size);
  }
  // Files under /proc say their size is 0: only the read itself finds the
  // limit, as with a file that grows while it is read. "ostype" holds
  // "Linux\n"; "pagemap" holds 8 bytes for every page of the address space,
  // more than any memory.
  const fs::path ostype = "/proc/sys/kernel/ostype";
  const fs::path pagemap = "/proc/self/pagemap";

  struct Case {
    const char* name;
    fs::path path;
    std::size_t limit;
    const char* want;  // the text read, or the error message
    bool ok;
  };
  const Case cases[] = {
      {"100 GiB", dir / "huge", kMaxFileBytes, "File is larger than the limit of 268435456 bytes", false},
      {"one byte past the limit", dir / "past-the-limit", kMaxFileBytes,
       "File is larger than the limit of 268435456 bytes", false},
      {"at a limit", dir / "plain", 9, "some text", true},
      {"one byte past a limit", dir / "plain", 8, "File is larger than the limit of 8 bytes", false},
      {"size 0, at a limit", ostype, 6, "Linux\n", true},
      {"size 0, one byte past a limit", ostype, 5, "File is larger than the limit of 5 bytes", false},
      {"size 0, endless", pagemap, 1 << 20, "File is larger than the limit of 1048576 bytes", false},
  };
  ScopedAddressSpaceCap cap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = read_file(c.path, c.limit);
    EXPECT_EQ(got.ok(), c.ok);
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want);
  }
}

}  // namespace
}  // namespace orvantis
