// Reading a whole file into memory: the one routine every reader of files
// (results, profiles, configuration, manifests, key files) goes through.
// Pure functions over the file system, safe from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace orvantis {

// The most bytes a whole-file read takes: far above any real document (a
// speech result of hours of speech is a few MiB), and low enough that a
// huge or endless file cannot exhaust the process's memory.
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} * 1024 * 1024;

// The file's bytes, read in one pass. Only a regular file is read, once
// symbolic links are followed; the call never waits on what is at the path.
// Fails at once:
//   - with the system's text and number, "No such file or directory (os error
//     2)", when the file cannot be opened or read;
//   - with "Is a directory (os error 21)" for a directory;
//   - with "Not a regular file: a FIFO" (or "a character device", "a block
//     device", "a socket") for anything else, so that a named pipe without a
//     writer or a link to /dev/zero cannot stall or exhaust the caller;
//   - with "File is larger than the limit of 268435456 bytes" when the file
//     holds more than `limit` bytes, by its size before the read or by what
//     the read finds (a file that grows, or one whose size says 0); no more
//     than the limit and 64 KiB is ever held.
// Every reader of the program keeps the default limit; tests pass a small one.
Result<std::string> read_file(const std::string& path, std::size_t limit = kMaxFileBytes);

// As read_file, and fails with "stream did not contain valid UTF-8" when the
// bytes are not valid UTF-8.
Result<std::string> read_utf8_file(const std::string& path);

}  // namespace orvantis
