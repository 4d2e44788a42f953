// Default values of the administrator configuration keys that have one.
//
// Each `default_<key>` reads its environment variable at every call and falls back
// to a built-in value; none fails or keeps state. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orvantis::admin_config {

// paths.*: the variable as set, else the path beside the executable.
std::string default_output_dir();   // ORVANTIS_OUTPUT_DIR, "var/output"
std::string default_backup_dir();   // ORVANTIS_BACKUP_DIR, "var/backup"
std::string default_scripts_dir();  // ORVANTIS_SCRIPTS_DIR, "tools/script"
std::string default_cli_dir();      // ORVANTIS_CLI_DIR, "tools/cli"
std::string default_python_path();  // ORVANTIS_PYTHON_PATH, "/opt/homebrew/bin/python3.11"
std::string default_ffmpeg_path();  // ORVANTIS_FFMPEG, "ffmpeg"

// server.*
uint16_t default_server_port();             // ORVANTIS_SERVER_PORT, 3002
std::string default_media_base_url();       // ORVANTIS_MEDIA_BASE_URL
std::string default_serve_base_url();       // ORVANTIS_SERVE_BASE_URL
std::string default_storage_root();         // ORVANTIS_STORAGE_ROOT, "var/sftpgo/data" beside the executable
std::string default_system_timezone();      // ORVANTIS_TIMEZONE, "Asia/Taipei"

// concurrency.*
uint32_t default_max_concurrent_jobs();     // ORVANTIS_MAX_CONCURRENT, 6
uint32_t default_poll_interval();           // ORVANTIS_POLL_INTERVAL, 10
uint32_t default_batch_size();              // ORVANTIS_WORKER_BATCH_SIZE, 10
uint32_t default_processor_timeout_secs();  // ORVANTIS_WORKER_PROCESSOR_TIMEOUT, 3600

// feature_flags.cache_enabled: MONGODB_CACHE_ENABLED is "1" or "true"; true when unset.
bool default_cache_enabled();

// admin_settings.*
std::string default_preferred_language();         // ORVANTIS_PREFERRED_LANGUAGE, "zh-TW"
uint32_t default_system_stats_refresh_sec();      // SYSTEM_STATS_REFRESH_SEC, 5

// search.*
double default_vlm_min_score();                    // ORVANTIS_VLM_MIN_SCORE, 0.0
std::string default_vlm_output_language();         // ORVANTIS_PREFERRED_LANGUAGE, "ja"

}  // namespace orvantis::admin_config
