/*
 * Defines how the processor and pipeline records are read from JSON. Each json_record overload
 * builds a static table once, on its first call, and that table marks every key as required,
 * optional or defaulted. The nested member types have their own overloads here, so PipelineConfig
 * leads to PipelineFlow, then PipelineStage, then ToolSelection and StageCondition. The parameters
 * members skip the typed readers: read_json_object takes them as whole JSON objects, with their
 * keys kept in order.
 */
#include "core/admin_config/processing.h"

namespace orvantis::admin_config {

namespace {

// A JSON object, kept with its keys in written order.
Status read_json_object(json::Cursor& c, nlohmann::ordered_json& out) {
  // Peeking first means a value of any other kind fails with the "a map" message before anything
  // is consumed.
  auto kind = c.peek();
  if (!kind.ok()) return std::move(kind).error();
  if (*kind != json::Cursor::Kind::kObject) return c.invalid_type("a map");
  // read_json takes the whole subtree as ordered_json, so the written key order is kept and
  // nothing inside it is checked.
  auto value = c.read_json();
  if (!value.ok()) return std::move(value).error();
  // out is written only after a successful read; every failure path above returns before this
  // line.
  out = std::move(*value);
  return {};
}

// Passed uncalled, like the default_<key> functions in settings.cpp, so a defaulted parameters key
// left out of an object gets an empty object.
nlohmann::ordered_json empty_object() { return nlohmann::ordered_json::object(); }

}  // namespace

const json::Record<ToolConfig>& json_record(json::Tag<ToolConfig>) {
  // name must be present; priority 0, enabled true and an empty parameters object match the member
  // initialisers, so an absent key and a default-built ToolConfig agree.
  static const json::Record<ToolConfig> r =
      json::Record<ToolConfig>("ToolConfig")
          .required("name", &ToolConfig::name)
          .defaulted("priority", &ToolConfig::priority, uint8_t{0})
          .defaulted("enabled", &ToolConfig::enabled, true)
          .defaulted("parameters", &ToolConfig::parameters, empty_object, json::with_reader(read_json_object));
  return r;
}

const json::Record<ProcessorConfig>& json_record(json::Tag<ProcessorConfig>) {
  // tools and default_tool are defaulted without a given value, so when absent they keep their
  // initialisers: an empty list and no tool name.
  static const json::Record<ProcessorConfig> r =
      json::Record<ProcessorConfig>("ProcessorConfig")
          .optional("model_size", &ProcessorConfig::model_size)
          .optional("language", &ProcessorConfig::language)
          .defaulted("timeout", &ProcessorConfig::timeout, uint32_t{0})
          .defaulted("enabled", &ProcessorConfig::enabled, true)
          .optional("confidence", &ProcessorConfig::confidence)
          .defaulted("tools", &ProcessorConfig::tools)
          .defaulted("default_tool", &ProcessorConfig::default_tool);
  return r;
}

// Unlike ToolConfig, priority is required here, so a selection that leaves it out fails the file,
// even though the member starts at 0.
const json::Record<ToolSelection>& json_record(json::Tag<ToolSelection>) {
  static const json::Record<ToolSelection> r =
      json::Record<ToolSelection>("ToolSelection")
          .required("name", &ToolSelection::name)
          .required("priority", &ToolSelection::priority)
          .optional("description", &ToolSelection::description)
          .defaulted("parameters", &ToolSelection::parameters, empty_object, json::with_reader(read_json_object))
          .optional("usage_notes", &ToolSelection::usage_notes);
  return r;
}

const json::Record<StageCondition>& json_record(json::Tag<StageCondition>) {
  // Every key is optional, so an empty object is a valid condition with all three unset.
  static const json::Record<StageCondition> r = json::Record<StageCondition>("StageCondition")
                                                    .optional("depends_on", &StageCondition::depends_on)
                                                    .optional("skip_if_exists", &StageCondition::skip_if_exists)
                                                    .optional("run_if_missing", &StageCondition::run_if_missing);
  return r;
}

const json::Record<PipelineStage>& json_record(json::Tag<PipelineStage>) {
  // enabled defaults to false, so a stage that leaves it out is off. parameters is optional rather
  // than defaulted, so its absence gives none instead of the empty object that ToolConfig and
  // ToolSelection get.
  static const json::Record<PipelineStage> r =
      json::Record<PipelineStage>("PipelineStage")
          .required("name", &PipelineStage::name)
          .required("processor_type", &PipelineStage::processor_type)
          .optional("description", &PipelineStage::description)
          .defaulted("required", &PipelineStage::required, false)
          .defaulted("enabled", &PipelineStage::enabled, false)
          .defaulted("timeout_secs", &PipelineStage::timeout_secs, uint32_t{0})
          .optional("tool", &PipelineStage::tool)
          .optional("condition", &PipelineStage::condition)
          .optional("on_failure", &PipelineStage::on_failure)
          .optional("parameters", &PipelineStage::parameters, json::with_reader(read_json_object));
  return r;
}

const json::Record<PipelineFlow>& json_record(json::Tag<PipelineFlow>) {
  // description and version are required alongside name and stages; a flow that leaves out enabled
  // is off.
  static const json::Record<PipelineFlow> r = json::Record<PipelineFlow>("PipelineFlow")
                                                  .required("name", &PipelineFlow::name)
                                                  .required("description", &PipelineFlow::description)
                                                  .required("version", &PipelineFlow::version)
                                                  .defaulted("enabled", &PipelineFlow::enabled, false)
                                                  .required("stages", &PipelineFlow::stages)
                                                  .optional("dependencies", &PipelineFlow::dependencies);
  return r;
}

const json::Record<PipelineConfig>& json_record(json::Tag<PipelineConfig>) {
  // The 3 applies only inside a present pipeline section. An absent section keeps the initialiser
  // 0, and a present section without flows fails the file.
  static const json::Record<PipelineConfig> r =
      json::Record<PipelineConfig>("PipelineConfig")
          .defaulted("enabled", &PipelineConfig::enabled, false)
          .defaulted("max_concurrent_stages", &PipelineConfig::max_concurrent_stages, uint32_t{3})
          .defaulted("default_timeout_secs", &PipelineConfig::default_timeout_secs, uint32_t{0})
          .required("flows", &PipelineConfig::flows);
  return r;
}

}  // namespace orvantis::admin_config
