/*
 * Resolves install and tool directories from environment variables first, then from the
 * executable's location, then from the home directory. executable_path reads /proc/self/exe at
 * each call unless a test override is set. The override lives behind a mutex with a separate flag,
 * so a test can force an unknown path (nullopt) that differs from having no override at all.
 */
#include "core/path_utils.h"

#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include "core/env.h"
#include "core/utf8.h"

namespace orvantis::path_utils {

namespace fs = std::filesystem;

namespace {

std::mutex g_override_mu;
bool g_overridden = false;
std::optional<fs::path> g_override;

// The parent directory, or nullopt for a root or an empty path ("bin" has the
// empty parent, which joins like the working directory).
std::optional<fs::path> parent_of(const fs::path& p) {
  // has_relative_path is false for "/" and "", so neither has a parent, while "bin" gets the empty
  // parent.
  if (!p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

std::optional<fs::path> executable_dir() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  return parent_of(*exe);
}

}  // namespace

std::optional<fs::path> executable_path() {
  {
    std::lock_guard<std::mutex> lock(g_override_mu);
    if (g_overridden) return g_override;
  }
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  // A failed read_symlink or an empty link target both count as an unknown path.
  if (ec || p.empty()) return std::nullopt;
  return p;
}

void set_executable_path_for_testing(std::optional<fs::path> path) {
  std::lock_guard<std::mutex> lock(g_override_mu);
  g_overridden = true;
  g_override = std::move(path);
}

void reset_executable_path_for_testing() {
  std::lock_guard<std::mutex> lock(g_override_mu);
  g_overridden = false;
  g_override.reset();
}

fs::path home_dir() {
  auto v = env::get("HOME");
  return v ? fs::path(*v) : fs::path(".");
}

fs::path orvantis_core_dir() {
  if (auto v = env::get("ORVANTIS_CORE_DIR")) return fs::path(*v);
  if (auto dir = executable_dir()) {
    // For /usr/local/bin/orv the directory is /usr/local/bin, so the result is
    // /usr/local/orvantis_core; any other directory name falls through to the home directory.
    if (dir->filename() == "bin") {
      if (auto prefix = parent_of(*dir)) return *prefix / "orvantis_core";
    }
  }
  return home_dir() / "orvantis_core";
}

fs::path scripts_dir() {
  if (auto v = env::get("ORVANTIS_SCRIPTS_DIR")) return fs::path(*v);
  return orvantis_core_dir() / "tools/script";
}

fs::path cli_dir() {
  if (auto v = env::get("ORVANTIS_CLI_DIR")) return fs::path(*v);
  return orvantis_core_dir() / "tools/cli";
}

std::string to_text(const fs::path& p) { return utf8_lossy(p.native()); }

bool has_metadata(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a dangling link reports false.
  return ::stat(path.c_str(), &st) == 0;
}

std::string beside_executable(std::string_view relative) {
  if (auto dir = executable_dir()) return to_text(*dir / relative);
  return std::string(relative);
}

}  // namespace orvantis::path_utils
