// The processor and pipeline sections of the administrator configuration file:
// per-processor settings (`processor_config`, a map of `ProcessorConfig`) and the
// pipeline definition (`pipeline`, a `PipelineConfig` with named flows).
//
// The worker holds these values but acts on none of them; they matter only in
// that a value breaking their rules fails the whole file. Member initialisers give
// the value of a key left out of a present object, except `PipelineConfig`, whose
// members start at what an absent `pipeline` section gives (see there). Keys
// marked "required in arrays" have no value when absent from an array form: an
// array that stops before them fails with "invalid length". The `parameters`
// members take any JSON object, kept as written; another kind fails against
// "a map". Plain values; the readers keep no state.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/record_reader.h"

namespace orvantis::admin_config {

struct ToolConfig {
  std::string name;  // required
  uint8_t priority = 0;
  bool enabled = true;
  nlohmann::ordered_json parameters = nlohmann::ordered_json::object();  // null refused
};

struct ProcessorConfig {
  std::optional<std::string> model_size;  // required in arrays
  std::optional<std::string> language;    // required in arrays
  uint32_t timeout = 0;
  bool enabled = true;
  std::optional<float> confidence;  // required in arrays
  std::vector<ToolConfig> tools;
  std::optional<std::string> default_tool;
};

struct ToolSelection {
  std::string name;                        // required
  uint8_t priority = 0;                    // required
  std::optional<std::string> description;  // required in arrays
  nlohmann::ordered_json parameters = nlohmann::ordered_json::object();  // null refused
  std::optional<std::string> usage_notes;  // required in arrays
};

// All three required in arrays.
struct StageCondition {
  std::optional<std::string> depends_on;
  std::optional<std::string> skip_if_exists;
  std::optional<std::string> run_if_missing;
};

struct PipelineStage {
  std::string name;                        // required
  std::string processor_type;              // required
  std::optional<std::string> description;  // required in arrays
  bool required = false;
  bool enabled = false;
  uint32_t timeout_secs = 0;
  std::optional<ToolSelection> tool;                   // required in arrays
  std::optional<StageCondition> condition;             // required in arrays
  std::optional<std::string> on_failure;               // required in arrays
  std::optional<nlohmann::ordered_json> parameters;    // required in arrays; null is none
};

struct PipelineFlow {
  std::string name;         // required
  std::string description;  // required
  std::string version;      // required
  bool enabled = false;
  std::vector<PipelineStage> stages;                      // required
  std::optional<std::vector<std::string>> dependencies;  // required in arrays
};

// A present `pipeline` object: `max_concurrent_stages` 3 when left out, `flows`
// required. An absent section: the values below (0, not 3, and no flows).
struct PipelineConfig {
  bool enabled = false;
  uint32_t max_concurrent_stages = 0;
  uint32_t default_timeout_secs = 0;
  std::unordered_map<std::string, PipelineFlow> flows;
};

const json::Record<ToolConfig>& json_record(json::Tag<ToolConfig>);
const json::Record<ProcessorConfig>& json_record(json::Tag<ProcessorConfig>);
const json::Record<ToolSelection>& json_record(json::Tag<ToolSelection>);
const json::Record<StageCondition>& json_record(json::Tag<StageCondition>);
const json::Record<PipelineStage>& json_record(json::Tag<PipelineStage>);
const json::Record<PipelineFlow>& json_record(json::Tag<PipelineFlow>);
const json::Record<PipelineConfig>& json_record(json::Tag<PipelineConfig>);

}  // namespace orvantis::admin_config
