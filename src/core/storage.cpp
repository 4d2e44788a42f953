/*
 * Checks identifiers that become file names in the output directory, and builds the directory's
 * settings and file paths. check_file_uuid_for_path validates a bare uuid. OutputDir::make reads
 * its settings from the environment, and get_output_path joins a checked "{uuid}.{suffix}" name to
 * the base directory.
 */
#include "core/storage.h"

#include <fmt/format.h>

#include "core/debug_string.h"
#include "core/env.h"
#include "core/path_utils.h"

namespace orvantis::storage {

namespace fs = std::filesystem;

Status check_file_uuid_for_path(std::string_view file_uuid) {
  // Joined to the output directory, an empty name would stand for the
  // directory itself.
  if (file_uuid.empty()) {
    return Error(fmt::format("Invalid file_uuid {}: it must not be empty", debug_quoted(file_uuid)));
  }
  // Only '/' counts as a separator, so a backslash passes this check.
  bool bad = file_uuid == "." || file_uuid == ".." || file_uuid.find('/') != std::string_view::npos ||
             file_uuid.find('\0') != std::string_view::npos;
  if (bad) {
    return Error(fmt::format("Invalid file_uuid {}: it must not contain \"/\" or a NUL byte, nor be \".\" or \"..\"",
                             debug_quoted(file_uuid)));
  }
  // Processor scripts take the uuid as an argument of their command line, where
  // a leading "-" would read as an option.
  if (file_uuid.front() == '-') {
    return Error(fmt::format("Invalid file_uuid {}: it must not start with \"-\"", debug_quoted(file_uuid)));
  }
  return {};
}

OutputDir OutputDir::make() {
  auto base = env::get("ORVANTIS_OUTPUT_DIR");
  // Any value other than exactly "true", including "TRUE" or "1", leaves backups off.
  bool backup_enabled = env::get("ORVANTIS_BACKUP_ENABLED") == std::optional<std::string>("true");
  fs::path backup;
  if (auto v = env::get("ORVANTIS_BACKUP_DIR")) {
    backup = *v;
  } else if (auto exe = path_utils::executable_path(); exe && exe->has_relative_path()) {
    backup = exe->parent_path() / "var/backup";
  } else {
    backup = "var/backup";
  }
  return OutputDir(base ? fs::path(*base) : fs::path("./output"), std::move(backup), backup_enabled);
}

Result<fs::path> OutputDir::get_output_path(std::string_view uuid, std::string_view suffix) const {
  // The whole name is checked, so a NUL or '/' in either uuid or suffix is caught. Example: uuid
  // "ab" and suffix "json" give "ab.json". Uuid "." and an empty suffix give "..", which is
  // rejected.
  std::string name = fmt::format("{}.{}", uuid, suffix);
  const char* problem = nullptr;
  // The checks run in this order, and only the first problem found is reported.
  if (uuid.empty()) {
    problem = "its uuid is empty";
  } else if (name.find('\0') != std::string::npos) {
    problem = "it holds a NUL byte";
  } else if (name.find('/') != std::string::npos) {
    problem = "it holds a path separator";
  } else if (name == "." || name == "..") {
    problem = "it names a directory";
  }
  if (problem != nullptr) {
    return Error(fmt::format("Invalid output file name {}: {}", debug_quoted(name), problem));
  }
  return base_dir_ / name;
}

}  // namespace orvantis::storage
