#include "core/file_text.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/utf8.h"

namespace orvantis {

Error os_error(int errno_value) {
  return Error(fmt::format("{} (os error {})", std::strerror(errno_value), errno_value));
}

Result<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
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
