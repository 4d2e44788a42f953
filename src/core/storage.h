// The directory where processors leave their result files.
//
// An OutputDir is a plain value read from the environment when made; it touches
// nothing on disk. Safe to copy and to use from any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace orvantis::storage {

// Fails unless `file_uuid` can only name one entry directly inside the output
// directory (a file or a directory named after it) and can stand as a script's
// argument: it must not be empty, hold no "/" and no NUL byte, be neither "."
// nor "..", and not start with "-". The message names the value:
// "Invalid file_uuid \"\": it must not be empty".
Status check_file_uuid_for_path(std::string_view file_uuid);

class OutputDir {
 public:
  // base_dir: ORVANTIS_OUTPUT_DIR, else "./output" (relative to the working
  // directory). backup_enabled: ORVANTIS_BACKUP_ENABLED is exactly "true".
  // backup_dir: ORVANTIS_BACKUP_DIR, else "var/backup" beside the executable,
  // else the relative "var/backup".
  static OutputDir make();

  OutputDir(std::filesystem::path base_dir, std::filesystem::path backup_dir, bool backup_enabled)
      : base_dir_(std::move(base_dir)), backup_dir_(std::move(backup_dir)), backup_enabled_(backup_enabled) {}

  const std::filesystem::path& base_dir() const { return base_dir_; }
  const std::filesystem::path& backup_dir() const { return backup_dir_; }
  bool backup_enabled() const { return backup_enabled_; }

  // base_dir joined with "{uuid}.{suffix}". Fails when uuid is empty, when uuid
  // or suffix holds a NUL byte or a "/", or when the file name would be "." or
  // "..", so the result always names a file of that uuid directly inside
  // base_dir.
  Result<std::filesystem::path> get_output_path(std::string_view uuid, std::string_view suffix) const;

 private:
  std::filesystem::path base_dir_;
  std::filesystem::path backup_dir_;
  bool backup_enabled_ = false;
};

}  // namespace orvantis::storage
