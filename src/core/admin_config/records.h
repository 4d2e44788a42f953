// The administrator configuration file (config/admin_config.json) as records: the
// root `AdminConfig`, its map values, and the sections of settings.h and
// processing.h.
//
// `read_admin_config` reads one whole file text: one JSON value in object or array
// form followed only by blanks. Any error fails the whole document with the
// reader's message and its line and column; nothing read survives. A section left
// out of the file takes the value of its record's member initialisers; a key left
// out of a present section takes that record's own default (settings.h), read from
// the environment while the file is read. Plain values, safe to copy between
// threads; reading keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/admin_config/processing.h"
#include "core/admin_config/settings.h"
#include "core/error.h"
#include "core/json/record_reader.h"

namespace orvantis::admin_config {

// Detection thresholds of one processor (the entry "face" is the one the
// processor runner hands to scripts). The thresholds are single precision, as
// written in the file, so that their text form keeps the written digits. All
// three are required in the array form.
struct FilterConfig {
  std::optional<float> min_confidence;
  std::optional<uint32_t> min_size;
  std::optional<float> min_capture_quality;
};

// A language-model endpoint.
struct LlmConfig {
  std::string url;    // required
  std::string model;  // required
  uint32_t timeout = 0;
};

// A prompt set of the vision-language model. Every key is required in the array form.
struct VlmPrompt {
  std::optional<std::string> system_prompt;
  std::optional<std::string> user_prompt;
  std::optional<std::string> prompt;
  uint32_t max_tokens = 0;  // required
  std::string description;  // required
};

// The whole file. Maps hold their entries by name, case-sensitive; a name given
// twice keeps the later entry.
struct AdminConfig {
  std::string version;  // required
  std::string updated_at;
  std::string updated_by;
  std::unordered_map<std::string, VlmPrompt> vlm_prompts;             // required
  std::unordered_map<std::string, LlmConfig> llm_config;              // required
  std::unordered_map<std::string, ProcessorConfig> processor_config;  // required
  std::unordered_map<std::string, FilterConfig> filter_config;
  FaceFilterDefaults face_filter_defaults;
  PathsConfig paths;
  ConcurrencyConfig concurrency;
  FeatureFlags feature_flags;
  ServerConfig server;
  AdminSettings admin_settings;
  SearchConfig search;  // when absent: search_defaults()
  PipelineConfig pipeline;
};

const json::Record<FilterConfig>& json_record(json::Tag<FilterConfig>);
const json::Record<LlmConfig>& json_record(json::Tag<LlmConfig>);
const json::Record<VlmPrompt>& json_record(json::Tag<VlmPrompt>);
const json::Record<AdminConfig>& json_record(json::Tag<AdminConfig>);

// Reads a whole configuration file text.
Result<AdminConfig> read_admin_config(std::string_view text);

}  // namespace orvantis::admin_config
