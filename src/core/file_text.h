// Reading a whole file into memory: the one routine every reader of files
// (results, profiles, configuration, manifests, key files) goes through.
// Pure functions over the file system, safe from any thread.
#pragma once

#include <string>

#include "core/error.h"

namespace orvantis {

// The file's bytes, read in one pass. Fails with the system's text and number,
// "No such file or directory (os error 2)", when the file cannot be opened or
// read (a directory reads as "Is a directory (os error 21)").
Result<std::string> read_file(const std::string& path);

// As read_file, and fails with "stream did not contain valid UTF-8" when the
// bytes are not valid UTF-8.
Result<std::string> read_utf8_file(const std::string& path);

// The error of a failed system call in the form the readers above use:
// the system's text and number, "Not a directory (os error 20)".
Error os_error(int errno_value);

}  // namespace orvantis
