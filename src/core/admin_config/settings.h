// The settings sections of the administrator configuration file: server, paths,
// concurrency, feature switches, administration, search and face-filter defaults.
//
// Each record's members start at the value the section takes when the file leaves
// the whole section out (zeros, empty texts, false; `FaceFilterDefaults` its own
// thresholds). A key left out of a section that is present takes the value noted
// beside it; where that is a `default_<key>` function (defaults.h), the function is
// called while the file is read, so its environment variable is read at that
// moment. Every key has a value when absent, so the array form of these records
// may stop at any element. Plain values; the readers keep no state.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/record_reader.h"

namespace orvantis::admin_config {

struct ServerConfig {
  uint16_t port = 0;           // default_server_port
  std::string media_base_url;  // default_media_base_url
  std::string serve_base_url;  // default_serve_base_url
  std::string storage_root;    // default_storage_root
  std::string timezone;        // default_system_timezone
};

// Also what get_paths_sync (paths.h) assembles without reading the file.
struct PathsConfig {
  std::string output_dir;   // default_output_dir
  std::string backup_dir;   // default_backup_dir
  std::string scripts_dir;  // default_scripts_dir
  std::string cli_dir;      // default_cli_dir
  std::string python_path;  // default_python_path
  std::string ffmpeg_path;  // default_ffmpeg_path
};

struct ConcurrencyConfig {
  uint32_t max_concurrent_jobs = 0;     // default_max_concurrent_jobs
  uint32_t poll_interval = 0;           // default_poll_interval
  uint32_t batch_size = 0;              // default_batch_size
  uint32_t processor_timeout_secs = 0;  // default_processor_timeout_secs
};

struct FeatureFlags {
  bool cache_enabled = false;          // default_cache_enabled
  bool auto_pipeline_enabled = false;  // false
  bool watcher_auto_register = false;  // false
  bool summary_enabled = false;        // true
};

struct AdminSettings {
  uint32_t session_timeout = 0;           // 3600
  uint32_t max_login_attempts = 0;        // 5
  uint32_t api_key_expiry_days = 0;       // 365
  uint32_t system_stats_refresh_sec = 0;  // default_system_stats_refresh_sec
  std::string preferred_language;         // default_preferred_language
};

// Unlike the other sections, an absent `search` section takes the same values as
// a present one with absent keys: search_defaults().
struct SearchConfig {
  double vlm_min_score = 0.0;       // default_vlm_min_score
  std::string vlm_output_language;  // default_vlm_output_language
};

// An absent section and absent keys alike take these values.
struct FaceFilterDefaults {
  double min_confidence = 50.0;
  int32_t min_size = 1;
  double min_capture_quality = 0.25;
};

// default_vlm_min_score() and default_vlm_output_language(), read now.
SearchConfig search_defaults();

const json::Record<ServerConfig>& json_record(json::Tag<ServerConfig>);
const json::Record<PathsConfig>& json_record(json::Tag<PathsConfig>);
const json::Record<ConcurrencyConfig>& json_record(json::Tag<ConcurrencyConfig>);
const json::Record<FeatureFlags>& json_record(json::Tag<FeatureFlags>);
const json::Record<AdminSettings>& json_record(json::Tag<AdminSettings>);
const json::Record<SearchConfig>& json_record(json::Tag<SearchConfig>);
const json::Record<FaceFilterDefaults>& json_record(json::Tag<FaceFilterDefaults>);

}  // namespace orvantis::admin_config
