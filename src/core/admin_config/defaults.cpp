/*
 * Each default reads its environment variable at the moment it is called and falls back to a
 * built-in value, so nothing is cached and a changed variable is seen on the next call. Path
 * defaults fall back to path_utils::beside_executable of a relative path, text defaults to a
 * literal, and numeric ones to env::get_unsigned or env::get_f64 with the fallback passed in.
 */
#include "core/admin_config/defaults.h"

#include "core/env.h"
#include "core/path_utils.h"

namespace orvantis::admin_config {

namespace {

// Whatever env::get returns is used as it is; only an absent variable takes the fallback.
std::string text_or(std::string_view name, std::string_view fallback) {
  auto v = env::get(name);
  return v ? std::move(*v) : std::string(fallback);
}

// Only the fallback is resolved beside the executable; a set variable is returned unchanged,
// relative or not.
std::string path_or_beside_executable(std::string_view name, std::string_view relative) {
  auto v = env::get(name);
  return v ? std::move(*v) : path_utils::beside_executable(relative);
}

}  // namespace

std::string default_output_dir() { return path_or_beside_executable("ORVANTIS_OUTPUT_DIR", "var/output"); }
std::string default_backup_dir() { return path_or_beside_executable("ORVANTIS_BACKUP_DIR", "var/backup"); }
std::string default_scripts_dir() { return path_or_beside_executable("ORVANTIS_SCRIPTS_DIR", "tools/script"); }
std::string default_cli_dir() { return path_or_beside_executable("ORVANTIS_CLI_DIR", "tools/cli"); }
std::string default_python_path() { return text_or("ORVANTIS_PYTHON_PATH", "/opt/homebrew/bin/python3.11"); }
std::string default_ffmpeg_path() { return text_or("ORVANTIS_FFMPEG", "ffmpeg"); }

// The 16-bit return type follows from the template argument given to env::get_unsigned, as the
// 32-bit ones below do from theirs.
uint16_t default_server_port() { return env::get_unsigned<uint16_t>("ORVANTIS_SERVER_PORT", 3002); }
std::string default_media_base_url() { return text_or("ORVANTIS_MEDIA_BASE_URL", "https://media.orvantis.example"); }
std::string default_serve_base_url() {
  return text_or("ORVANTIS_SERVE_BASE_URL", "https://serve.orvantis.example/files");
}
std::string default_storage_root() { return path_or_beside_executable("ORVANTIS_STORAGE_ROOT", "var/sftpgo/data"); }
std::string default_system_timezone() { return text_or("ORVANTIS_TIMEZONE", "Asia/Taipei"); }

uint32_t default_max_concurrent_jobs() { return env::get_unsigned<uint32_t>("ORVANTIS_MAX_CONCURRENT", 6); }
uint32_t default_poll_interval() { return env::get_unsigned<uint32_t>("ORVANTIS_POLL_INTERVAL", 10); }
uint32_t default_batch_size() { return env::get_unsigned<uint32_t>("ORVANTIS_WORKER_BATCH_SIZE", 10); }
uint32_t default_processor_timeout_secs() {
  return env::get_unsigned<uint32_t>("ORVANTIS_WORKER_PROCESSOR_TIMEOUT", 3600);
}

// Unset gives true, but any set value other than exactly "1" or "true" gives false; for example
// "TRUE" or "yes" both give false.
bool default_cache_enabled() {
  auto v = env::get("MONGODB_CACHE_ENABLED");
  if (!v) return true;
  return *v == "1" || *v == "true";
}

std::string default_preferred_language() { return text_or("ORVANTIS_PREFERRED_LANGUAGE", "zh-TW"); }
uint32_t default_system_stats_refresh_sec() { return env::get_unsigned<uint32_t>("SYSTEM_STATS_REFRESH_SEC", 5); }

double default_vlm_min_score() { return env::get_f64("ORVANTIS_VLM_MIN_SCORE", 0.0); }
// This reads the same variable as default_preferred_language, so a set variable gives both the
// same value; only their fallbacks differ.
std::string default_vlm_output_language() { return text_or("ORVANTIS_PREFERRED_LANGUAGE", "ja"); }

}  // namespace orvantis::admin_config
