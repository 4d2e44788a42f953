// Install and tool directories, and the executable-directory rule.
//
// Every function reads the environment and the executable's path at each call and
// keeps no state; none fails: unset or non-UTF-8 variables and an unknown
// executable path end in the documented fallbacks. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvantis::path_utils {

// The running executable's path (/proc/self/exe), or nullopt when unknown.
std::optional<std::filesystem::path> executable_path();

// HOME, else ".".
std::filesystem::path home_dir();
// ORVANTIS_CORE_DIR; else <prefix>/orvantis_core when the executable sits in
// <prefix>/bin; else orvantis_core under home_dir().
std::filesystem::path orvantis_core_dir();
// ORVANTIS_SCRIPTS_DIR, else orvantis_core_dir()/tools/script.
std::filesystem::path scripts_dir();
// ORVANTIS_CLI_DIR, else orvantis_core_dir()/tools/cli.
std::filesystem::path cli_dir();

// `relative` joined to the executable's directory, as text (invalid UTF-8
// replaced by U+FFFD); `relative` itself when the executable's path or its
// directory is unknown.
std::string beside_executable(std::string_view relative);

// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string to_text(const std::filesystem::path& p);

// True when the file-system metadata of `path` can be read (links followed):
// the path names something, whatever its kind.
bool has_metadata(const std::filesystem::path& path);

// Makes executable_path() return `path` (nullopt: unknown) until reset(); tests only.
void set_executable_path_for_testing(std::optional<std::filesystem::path> path);
void reset_executable_path_for_testing();

}  // namespace orvantis::path_utils
