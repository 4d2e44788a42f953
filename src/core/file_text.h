// Reading a whole file into memory: the one routine every reader of files
// (results, profiles, configuration, manifests, key files) goes through.
// Pure functions over the file system, safe from any thread.
#pragma once

#include <string>

#include "core/error.h"

namespace orvantis {

// The file's bytes, read in one pass. Only a regular file is read, once
// symbolic links are followed; the call never waits on what is at the path.
// Fails at once:
//   - with the system's text and number, "No such file or directory (os error
//     2)", when the file cannot be opened or read;
//   - with "Is a directory (os error 21)" for a directory;
//   - with "Not a regular file: a FIFO" (or "a character device", "a block
//     device", "a socket") for anything else, so that a named pipe without a
//     writer or a link to /dev/zero cannot stall or exhaust the caller.
Result<std::string> read_file(const std::string& path);

// As read_file, and fails with "stream did not contain valid UTF-8" when the
// bytes are not valid UTF-8.
Result<std::string> read_utf8_file(const std::string& path);

}  // namespace orvantis
