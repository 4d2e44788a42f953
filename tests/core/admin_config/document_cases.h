// Tables of configuration documents against what they read as, shared by the
// tests of the administrator configuration records.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/admin_config/records.h"
#include "core/path_utils.h"
#include "support/scoped_env.h"

namespace orvantis::admin_config::cases {

// The four keys without which no document reads.
inline const std::string kRequired = R"("version":"1","vlm_prompts":{},"llm_config":{},"processor_config":{})";

// A minimal document with further root keys (each starting with a comma).
inline std::string with(const std::string& extra = "") { return "{" + kRequired + extra + "}"; }

// A minimal document whose `processor_config` holds the given entries.
inline std::string with_processors(const std::string& entries) {
  return R"({"version":"1","vlm_prompts":{},"llm_config":{},"processor_config":{)" + entries + "}}";
}

template <class T>
std::string opt(const std::optional<T>& v) {
  return v ? fmt::format("{}", *v) : "-";
}

using Probe = std::function<std::string(const AdminConfig&)>;

// The pipeline section in brief: enabled, stage limit, time-out, flow count.
inline std::string pipeline(const AdminConfig& c) {
  const auto& p = c.pipeline;
  return fmt::format("{} {} {} flows={}", p.enabled, p.max_concurrent_stages, p.default_timeout_secs, p.flows.size());
}

using Env = std::vector<std::pair<const char*, std::optional<std::string>>>;

// Every variable behind a default of the configuration, unset unless a case sets it.
inline const char* const kVariables[] = {
    "ORVANTIS_SERVER_PORT",       "ORVANTIS_MEDIA_BASE_URL",     "ORVANTIS_SERVE_BASE_URL",
    "ORVANTIS_STORAGE_ROOT",      "ORVANTIS_TIMEZONE",           "ORVANTIS_OUTPUT_DIR",
    "ORVANTIS_BACKUP_DIR",        "ORVANTIS_SCRIPTS_DIR",        "ORVANTIS_CLI_DIR",
    "ORVANTIS_PYTHON_PATH",       "ORVANTIS_FFMPEG",             "ORVANTIS_MAX_CONCURRENT",
    "ORVANTIS_POLL_INTERVAL",     "ORVANTIS_WORKER_BATCH_SIZE",  "ORVANTIS_WORKER_PROCESSOR_TIMEOUT",
    "MONGODB_CACHE_ENABLED",      "ORVANTIS_PREFERRED_LANGUAGE", "SYSTEM_STATS_REFRESH_SEC",
    "ORVANTIS_VLM_MIN_SCORE",
};

struct Case {
  const char* name;
  std::string text;
  Probe probe;       // ignored when `want` is an error
  std::string want;  // the probe's text, the error message without its position, or "~" for any error
  Env env = {};
};

// An error matches with or without its " at line L column C".
inline void check(const std::vector<Case>& cases) {
  path_utils::set_executable_path_for_testing("/opt/svc/bin/pipeline_worker");
  std::deque<testing::ScopedEnv> unset;
  for (const char* v : kVariables) unset.emplace_back(v, std::nullopt);
  for (const Case& c : cases) {
    std::deque<testing::ScopedEnv> set;
    for (const auto& [name, value] : c.env) set.emplace_back(name, value);
    auto r = read_admin_config(c.text);
    if (!r.ok()) {
      const std::string& got = r.error().message();
      EXPECT_TRUE(c.want == "~" || got == c.want || got.starts_with(c.want + " at line ")) << c.name << ": " << got;
    } else {
      EXPECT_EQ(c.probe ? c.probe(*r) : "ok", c.want) << c.name;
    }
  }
  path_utils::reset_executable_path_for_testing();
}

}  // namespace orvantis::admin_config::cases
