#include "core/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/os_error.h"
#include "core/utf8.h"

namespace orvantis {

namespace {

// What a file that is not a regular file is, for the error that refuses it.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

Error not_regular(mode_t mode) { return Error(std::string("Not a regular file: ") + kind_of(mode)); }

Error too_large(std::size_t limit) { return Error(fmt::format("File is larger than the limit of {} bytes", limit)); }

// The buffer's first size for a file whose size is not known (0, as under
// /proc), which doubles while the file goes on; and how far past the limit a
// read goes, to see that a file is beyond it.
constexpr std::size_t kStep = 64 * 1024;

}  // namespace

Result<std::string> read_file(const std::string& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  // It is cleared again before a regular file is read. O_NOCTTY: a terminal
  // at the path must not become the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    // A socket cannot be opened at all (ENXIO), and a device may refuse to
    // be: name what is there, as for one that opens.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return not_regular(st.st_mode);
    }
    return os_error(err);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return too_large(limit);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error(errno);

  // Read straight into the string: room for the file's size and one byte, so
  // that its end is seen without growing it. Files under /proc report a size
  // of 0 and are read all the same. Whatever the file does meanwhile, the
  // read stops a step past the limit.
  const std::size_t most = limit + kStep;
  std::string text(std::min(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : kStep, most), '\0');
  std::size_t len = 0;
  for (;;) {
    if (len == text.size()) {
      if (len == most) break;
      // A new string of the exact size: growing this one in place may take
      // twice its capacity, past the bound.
      const std::size_t next = std::min(len * 2, most);
      std::string bigger;
      bigger.reserve(next);
      bigger.append(text);
      bigger.resize(next);
      text.swap(bigger);
    }
    const ssize_t n = ::read(fd, text.data() + len, text.size() - len);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    len += static_cast<std::size_t>(n);
  }
  if (len > limit) return too_large(limit);
  text.resize(len);
  return text;
}

Result<std::string> read_utf8_file(const std::string& path) {
  auto text = read_file(path);
  if (text.ok() && !is_utf8(*text)) return Error("stream did not contain valid UTF-8");
  return text;
}

}  // namespace orvantis
