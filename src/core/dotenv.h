// Loading a `.env` file into the process environment at start-up.
//
// The file is the first `.env` found in the start directory or, going upwards, in
// the nearest ancestor that has one. Variables already set keep their values,
// whatever their bytes; of a key given twice in the file, the first wins. Nothing fails and
// nothing is logged: a missing or unreadable file is simply not loaded.
//
// Accepted lines: blank lines, comments ("# ..."), and `KEY=VALUE` with an
// optional leading "export ". Keys are letters, digits, "_" and "." and do not
// start with a digit; blanks around "=" are dropped. A value is either unquoted
// (to the end of the line, a " #" comment and trailing blanks dropped), in single
// quotes (taken literally), or in double quotes (escapes \n \r \t \" \\ \$);
// quoted values may span lines, and only blanks or a comment may follow the
// closing quote. No "${VAR}" expansion. A malformed line (no "=", a bad key, an
// unclosed quote, text after the closing quote, a NUL byte or invalid UTF-8) is
// skipped; the other lines of the file still take effect. Not thread-safe: it changes the environment, so run
// it before other threads start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvantis::dotenv {

struct Entry {
  std::string key;
  std::string value;
};

// The well-formed entries of a `.env` text, in file order.
std::vector<Entry> parse(std::string_view text);

// The first `.env` in `start` or its nearest ancestor that has one.
std::optional<std::filesystem::path> find(const std::filesystem::path& start);

// Finds the file from `start` (default: the working directory) and sets its
// variables that are not set yet. Returns the file loaded, if any.
std::optional<std::filesystem::path> load();
std::optional<std::filesystem::path> load_from(const std::filesystem::path& start);

}  // namespace orvantis::dotenv
