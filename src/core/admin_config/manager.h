// The process-wide administrator configuration: config/admin_config.json under the
// working directory, read on first use and then kept unchanged for the life of the
// process (a changed file is not seen until a restart).
//
// A manager holds one configuration read from one path; it is immutable, so any
// number of threads may look up in it at once. The process-wide manager is made by
// the first caller while concurrent callers wait for it. When the file cannot be
// read or parsed, that caller logs "[AdminConfig] Failed to initialize: {message}"
// (the outermost message only), lookups answer none, and the next use tries to
// load the file again, so an operator can fix it without a restart.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/admin_config/records.h"
#include "core/error.h"

namespace orvantis::admin_config {

class AdminConfigManager {
 public:
  // Reads and parses the file at `path`. Fails with "Failed to read config file:
  // {path}" above the file-system error (missing, unreadable, a directory, not
  // UTF-8), or with "Failed to parse config JSON" above the reader's error.
  static Result<AdminConfig> load_config(const std::string& path);

  // load_config(path), then logs INFO "[AdminConfig] Loaded config from {path}".
  // An error of load_config is returned unchanged and nothing is logged.
  static Result<AdminConfigManager> create(const std::string& path);

  // A copy of the entry stored under `name` (exact, case-sensitive), or none.
  std::optional<FilterConfig> get_filter_config(const std::string& name) const;

  const std::string& config_path() const { return config_path_; }
  const AdminConfig& config() const { return *shared_config_; }

 private:
  AdminConfigManager(std::string path, std::shared_ptr<const AdminConfig> config)
      : config_path_(std::move(path)), shared_config_(std::move(config)) {}

  std::string config_path_;
  std::shared_ptr<const AdminConfig> shared_config_;
};

// A manager made on first use from the path that `path` gives at that moment.
// Once made it is kept and handed to every caller; a failed attempt logs the ERROR
// line above, keeps nothing, and the next get() tries again. Concurrent get()
// calls wait for an attempt in progress. Safe from any thread.
class ManagerOnFirstUse {
 public:
  explicit ManagerOnFirstUse(std::function<std::string()> path) : path_(std::move(path)) {}

  // The manager, or null when the file could not be loaded on this attempt.
  std::shared_ptr<const AdminConfigManager> get();

 private:
  std::function<std::string()> path_;
  std::mutex mu_;
  std::shared_ptr<const AdminConfigManager> manager_;
};

// The working directory joined with "config/admin_config.json" ("." when the
// working directory is unknown); the relative "config/admin_config.json" when that
// path is not valid UTF-8. Never fails.
std::string get_default_config_path();

// The process-wide manager (ADMIN_CONFIG), loaded from get_default_config_path()
// on first use; null while the file cannot be loaded.
std::shared_ptr<const AdminConfigManager> admin_config_manager();

// The thresholds stored under `name` in the process-wide configuration, or none
// when there is no such entry or the file could not be loaded.
std::optional<FilterConfig> get_filter_config(const std::string& name);

}  // namespace orvantis::admin_config
