#include "core/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

Result<std::string> read_file(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  // It is cleared again before a regular file is read. O_NOCTTY: a terminal
  // at the path must not become the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return os_error(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return Error(std::string("Not a regular file: ") + kind_of(st.st_mode));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error(errno);

  std::string text;
  // Files under /proc report a size of 0 and are read all the same.
  if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char buf[64 * 1024];
  for (;;) {
    // Read straight into the string's spare capacity when there is some.
    ssize_t n;
    if (text.capacity() - text.size() >= sizeof buf) {
      std::size_t old = text.size();
      text.resize(text.capacity());
      n = ::read(fd, text.data() + old, text.size() - old);
      text.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    } else {
      n = ::read(fd, buf, sizeof buf);
      if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
  }
  return text;
}

Result<std::string> read_utf8_file(const std::string& path) {
  auto text = read_file(path);
  if (text.ok() && !is_utf8(*text)) return Error("stream did not contain valid UTF-8");
  return text;
}

}  // namespace orvantis
