/*
 * Gives each settings section its record, and provides search_defaults for the one section whose
 * absence also runs the default functions. Most default functions are passed uncalled, so each
 * absent key reads its value while the file is read, not when the static record is first built.
 * Keys with fixed defaults take those values only inside a present section; an absent section
 * keeps the member initialisers.
 */
#include "core/admin_config/settings.h"

#include "core/admin_config/defaults.h"

namespace orvantis::admin_config {

// Calls both default functions at the time of the call, so the result follows the environment at
// that moment; records.cpp passes this function as the default of an absent search section.
SearchConfig search_defaults() {
  SearchConfig s;
  s.vlm_min_score = default_vlm_min_score();
  s.vlm_output_language = default_vlm_output_language();
  return s;
}

// Every server key is defaulted through a function, so an empty server object takes each value
// from defaults.h at read time. An absent server section keeps port 0 and empty texts instead.
const json::Record<ServerConfig>& json_record(json::Tag<ServerConfig>) {
  static const json::Record<ServerConfig> r =
      json::Record<ServerConfig>("ServerConfig")
          .defaulted("port", &ServerConfig::port, default_server_port)
          .defaulted("media_base_url", &ServerConfig::media_base_url, default_media_base_url)
          .defaulted("serve_base_url", &ServerConfig::serve_base_url, default_serve_base_url)
          .defaulted("storage_root", &ServerConfig::storage_root, default_storage_root)
          .defaulted("timezone", &ServerConfig::timezone, default_system_timezone);
  return r;
}

// scripts_dir and cli_dir default through default_scripts_dir and default_cli_dir, whereas
// get_paths_sync in paths.cpp asks path_utils directly for those two.
const json::Record<PathsConfig>& json_record(json::Tag<PathsConfig>) {
  static const json::Record<PathsConfig> r =
      json::Record<PathsConfig>("PathsConfig")
          .defaulted("output_dir", &PathsConfig::output_dir, default_output_dir)
          .defaulted("backup_dir", &PathsConfig::backup_dir, default_backup_dir)
          .defaulted("scripts_dir", &PathsConfig::scripts_dir, default_scripts_dir)
          .defaulted("cli_dir", &PathsConfig::cli_dir, default_cli_dir)
          .defaulted("python_path", &PathsConfig::python_path, default_python_path)
          .defaulted("ffmpeg_path", &PathsConfig::ffmpeg_path, default_ffmpeg_path);
  return r;
}

// All four counts come from default functions only when their keys are absent; a 0 written in the
// file is kept as 0.
const json::Record<ConcurrencyConfig>& json_record(json::Tag<ConcurrencyConfig>) {
  static const json::Record<ConcurrencyConfig> r =
      json::Record<ConcurrencyConfig>("ConcurrencyConfig")
          .defaulted("max_concurrent_jobs", &ConcurrencyConfig::max_concurrent_jobs, default_max_concurrent_jobs)
          .defaulted("poll_interval", &ConcurrencyConfig::poll_interval, default_poll_interval)
          .defaulted("batch_size", &ConcurrencyConfig::batch_size, default_batch_size)
          .defaulted("processor_timeout_secs", &ConcurrencyConfig::processor_timeout_secs,
                     default_processor_timeout_secs);
  return r;
}

// Only cache_enabled consults a default function. When their keys are absent, summary_enabled is
// on and the other two switches are off; an absent section leaves all four false.
const json::Record<FeatureFlags>& json_record(json::Tag<FeatureFlags>) {
  static const json::Record<FeatureFlags> r =
      json::Record<FeatureFlags>("FeatureFlags")
          .defaulted("cache_enabled", &FeatureFlags::cache_enabled, default_cache_enabled)
          .defaulted("auto_pipeline_enabled", &FeatureFlags::auto_pipeline_enabled, false)
          .defaulted("watcher_auto_register", &FeatureFlags::watcher_auto_register, false)
          .defaulted("summary_enabled", &FeatureFlags::summary_enabled, true);
  return r;
}

// The fixed 3600, 5 and 365 apply only inside a present section; an absent section leaves these
// values at 0.
const json::Record<AdminSettings>& json_record(json::Tag<AdminSettings>) {
  static const json::Record<AdminSettings> r =
      json::Record<AdminSettings>("AdminSettings")
          .defaulted("session_timeout", &AdminSettings::session_timeout, uint32_t{3600})
          .defaulted("max_login_attempts", &AdminSettings::max_login_attempts, uint32_t{5})
          .defaulted("api_key_expiry_days", &AdminSettings::api_key_expiry_days, uint32_t{365})
          .defaulted("system_stats_refresh_sec", &AdminSettings::system_stats_refresh_sec,
                     default_system_stats_refresh_sec)
          .defaulted("preferred_language", &AdminSettings::preferred_language, default_preferred_language);
  return r;
}

// Uses the same functions as search_defaults, so an absent section and a present empty one give
// equal values.
const json::Record<SearchConfig>& json_record(json::Tag<SearchConfig>) {
  static const json::Record<SearchConfig> r =
      json::Record<SearchConfig>("SearchConfig")
          .defaulted("vlm_min_score", &SearchConfig::vlm_min_score, default_vlm_min_score)
          .defaulted("vlm_output_language", &SearchConfig::vlm_output_language, default_vlm_output_language);
  return r;
}

const json::Record<FaceFilterDefaults>& json_record(json::Tag<FaceFilterDefaults>) {
  // This default-built instance supplies the per-key defaults, so absent keys take 50.0, 1 and
  // 0.25, the same values an absent section gets. Changing a member initialiser in settings.h
  // changes both.
  static const FaceFilterDefaults d;
  static const json::Record<FaceFilterDefaults> r =
      json::Record<FaceFilterDefaults>("FaceFilterDefaults")
          .defaulted("min_confidence", &FaceFilterDefaults::min_confidence, d.min_confidence)
          .defaulted("min_size", &FaceFilterDefaults::min_size, d.min_size)
          .defaulted("min_capture_quality", &FaceFilterDefaults::min_capture_quality, d.min_capture_quality);
  return r;
}

}  // namespace orvantis::admin_config
