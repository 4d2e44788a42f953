/*
 * Loads the administrator configuration from a UTF-8 file into an immutable shared record, and
 * hands out one process-wide manager built lazily under a mutex. load_config reads and parses the
 * file, and create wraps its result. ManagerOnFirstUse::get keeps the first manager that loads and
 * retries after a failure, and the free functions route every lookup through that holder.
 */
#include "core/admin_config/manager.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "core/file_text.h"
#include "core/log.h"
#include "core/utf8.h"

namespace orvantis::admin_config {

Result<AdminConfig> AdminConfigManager::load_config(const std::string& path) {
  auto text = read_utf8_file(path);
  // Each failing step adds its own outer message, so the chain reads from the outermost context
  // down to the cause.
  if (!text.ok()) return std::move(text).error().context(fmt::format("Failed to read config file: {}", path));
  auto config = read_admin_config(*text);
  if (!config.ok()) return std::move(config).error().context("Failed to parse config JSON");
  return config;
}

Result<AdminConfigManager> AdminConfigManager::create(const std::string& path) {
  auto config = load_config(path);
  if (!config.ok()) return std::move(config).error();
  log::info(fmt::format("[AdminConfig] Loaded config from {}", path));
  return AdminConfigManager(path, std::make_shared<const AdminConfig>(std::move(*config)));
}

std::optional<FilterConfig> AdminConfigManager::get_filter_config(const std::string& name) const {
  const auto& filters = shared_config_->filter_config;
  auto it = filters.find(name);
  if (it == filters.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<const AdminConfigManager> ManagerOnFirstUse::get() {
  // The lock is held through the whole load, so concurrent callers wait and only one loads; a
  // failure stores nothing, and the next call tries again.
  std::lock_guard lock(mu_);
  if (manager_) return manager_;
  // path_ is called on each attempt, so a failed attempt can be followed by one on a different
  // path.
  auto created = AdminConfigManager::create(path_());
  if (!created.ok()) {
    log::error(fmt::format("[AdminConfig] Failed to initialize: {}", created.error().message()));
    return nullptr;
  }
  manager_ = std::make_shared<const AdminConfigManager>(std::move(*created));
  return manager_;
}

std::string get_default_config_path() {
  std::error_code ec;
  // The error_code overload does not throw; on failure the directory becomes ".".
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) dir = ".";
  std::string path = (dir / "config" / "admin_config.json").string();
  if (!is_utf8(path)) return "config/admin_config.json";
  return path;
}

std::shared_ptr<const AdminConfigManager> admin_config_manager() {
  // As a function-local static, the holder is constructed once, even when several threads arrive
  // at the same time.
  static ManagerOnFirstUse holder(get_default_config_path);
  return holder.get();
}

std::optional<FilterConfig> get_filter_config(const std::string& name) {
  auto manager = admin_config_manager();
  if (!manager) return std::nullopt;
  return manager->get_filter_config(name);
}

}  // namespace orvantis::admin_config
