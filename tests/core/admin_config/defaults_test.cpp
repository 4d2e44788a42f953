#include "core/admin_config/defaults.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/path_utils.h"
#include "support/scoped_env.h"

namespace orvantis::admin_config {
namespace {

struct Row {
  const char* name;
  const char* var;
  std::optional<std::string> value;  // nullopt: unset
  std::function<std::string()> read;
  std::string want;
};

template <class T>
std::function<std::string()> as_text(T (*fn)()) {
  return [fn] {
    if constexpr (std::is_same_v<T, std::string>) {
      return fn();
    } else if constexpr (std::is_same_v<T, bool>) {
      return std::string(fn() ? "true" : "false");
    } else {
      return std::to_string(fn());
    }
  };
}

TEST(AdminConfigDefaultsTest, FromTheEnvironmentOrBuiltIn) {
  path_utils::set_executable_path_for_testing("/opt/svc/bin/pipeline_worker");
  Row rows[] = {
      {"port unset", "ORVANTIS_SERVER_PORT", std::nullopt, as_text(default_server_port), "3002"},
      {"port with plus", "ORVANTIS_SERVER_PORT", "+8080", as_text(default_server_port), "8080"},
      {"port too large", "ORVANTIS_SERVER_PORT", "70000", as_text(default_server_port), "3002"},
      {"port negative", "ORVANTIS_SERVER_PORT", "-1", as_text(default_server_port), "3002"},
      {"port empty", "ORVANTIS_SERVER_PORT", "", as_text(default_server_port), "3002"},
      {"port trailing blank", "ORVANTIS_SERVER_PORT", "8080 ", as_text(default_server_port), "3002"},
      {"u32 max", "ORVANTIS_MAX_CONCURRENT", "4294967295", as_text(default_max_concurrent_jobs), "4294967295"},
      {"u32 over", "ORVANTIS_MAX_CONCURRENT", "4294967296", as_text(default_max_concurrent_jobs), "6"},
      {"poll interval", "ORVANTIS_POLL_INTERVAL", std::nullopt, as_text(default_poll_interval), "10"},
      {"batch size", "ORVANTIS_WORKER_BATCH_SIZE", "25", as_text(default_batch_size), "25"},
      {"processor timeout", "ORVANTIS_WORKER_PROCESSOR_TIMEOUT", "x", as_text(default_processor_timeout_secs), "3600"},
      {"stats refresh", "SYSTEM_STATS_REFRESH_SEC", std::nullopt, as_text(default_system_stats_refresh_sec), "5"},
      {"cache unset", "MONGODB_CACHE_ENABLED", std::nullopt, as_text(default_cache_enabled), "true"},
      {"cache 1", "MONGODB_CACHE_ENABLED", "1", as_text(default_cache_enabled), "true"},
      {"cache true", "MONGODB_CACHE_ENABLED", "true", as_text(default_cache_enabled), "true"},
      {"cache TRUE", "MONGODB_CACHE_ENABLED", "TRUE", as_text(default_cache_enabled), "false"},
      {"cache yes", "MONGODB_CACHE_ENABLED", "yes", as_text(default_cache_enabled), "false"},
      {"cache 0", "MONGODB_CACHE_ENABLED", "0", as_text(default_cache_enabled), "false"},
      {"cache empty", "MONGODB_CACHE_ENABLED", "", as_text(default_cache_enabled), "false"},
      {"language unset", "ORVANTIS_PREFERRED_LANGUAGE", std::nullopt, as_text(default_preferred_language), "zh-TW"},
      {"vlm language unset", "ORVANTIS_PREFERRED_LANGUAGE", std::nullopt, as_text(default_vlm_output_language), "ja"},
      {"language set", "ORVANTIS_PREFERRED_LANGUAGE", "en", as_text(default_preferred_language), "en"},
      {"vlm language set", "ORVANTIS_PREFERRED_LANGUAGE", "en", as_text(default_vlm_output_language), "en"},
      {"min score", "ORVANTIS_VLM_MIN_SCORE", "0.35", [] { return std::to_string(default_vlm_min_score()); }, "0.350000"},
      {"min score comma", "ORVANTIS_VLM_MIN_SCORE", "0,35", [] { return std::to_string(default_vlm_min_score()); }, "0.000000"},
      {"timezone", "ORVANTIS_TIMEZONE", std::nullopt, as_text(default_system_timezone), "Asia/Taipei"},
      {"python", "ORVANTIS_PYTHON_PATH", std::nullopt, as_text(default_python_path), "/opt/homebrew/bin/python3.11"},
      {"python set", "ORVANTIS_PYTHON_PATH", "/usr/bin/python3", as_text(default_python_path), "/usr/bin/python3"},
      {"ffmpeg", "ORVANTIS_FFMPEG", std::nullopt, as_text(default_ffmpeg_path), "ffmpeg"},
      {"output dir", "ORVANTIS_OUTPUT_DIR", std::nullopt, as_text(default_output_dir), "/opt/svc/bin/var/output"},
      {"output dir empty", "ORVANTIS_OUTPUT_DIR", "", as_text(default_output_dir), ""},
      {"backup dir", "ORVANTIS_BACKUP_DIR", std::nullopt, as_text(default_backup_dir), "/opt/svc/bin/var/backup"},
      {"storage root", "ORVANTIS_STORAGE_ROOT", std::nullopt, as_text(default_storage_root),
       "/opt/svc/bin/var/sftpgo/data"},
  };
  for (const Row& r : rows) {
    testing::ScopedEnv var(r.var, r.value);
    EXPECT_EQ(r.read(), r.want) << r.name;
  }
  path_utils::reset_executable_path_for_testing();
}

}  // namespace
}  // namespace orvantis::admin_config
