/*
 * Defines how the root configuration and its filter, language-model and prompt records are read,
 * plus the entry point that parses one whole file text into AdminConfig. The root record brings in
 * the sections whose records live in settings.cpp and processing.cpp. Each table is built once, on
 * the first call.
 */
#include "core/admin_config/records.h"

namespace orvantis::admin_config {

// Every threshold is optional, so an entry may give any subset of them; a missing threshold stays
// none and is not filled from FaceFilterDefaults.
const json::Record<FilterConfig>& json_record(json::Tag<FilterConfig>) {
  static const json::Record<FilterConfig> r =
      json::Record<FilterConfig>("FilterConfig")
          .optional("min_confidence", &FilterConfig::min_confidence)
          .optional("min_size", &FilterConfig::min_size)
          .optional("min_capture_quality", &FilterConfig::min_capture_quality);
  return r;
}

// An absent timeout reads as 0, which cannot be told apart from a 0 written in the file.
const json::Record<LlmConfig>& json_record(json::Tag<LlmConfig>) {
  static const json::Record<LlmConfig> r = json::Record<LlmConfig>("LlmConfig")
                                               .required("url", &LlmConfig::url)
                                               .required("model", &LlmConfig::model)
                                               .defaulted("timeout", &LlmConfig::timeout, uint32_t{0});
  return r;
}

// Only max_tokens and description must be present; a prompt set may carry none of its three prompt
// texts.
const json::Record<VlmPrompt>& json_record(json::Tag<VlmPrompt>) {
  static const json::Record<VlmPrompt> r = json::Record<VlmPrompt>("VlmPrompt")
                                               .optional("system_prompt", &VlmPrompt::system_prompt)
                                               .optional("user_prompt", &VlmPrompt::user_prompt)
                                               .optional("prompt", &VlmPrompt::prompt)
                                               .required("max_tokens", &VlmPrompt::max_tokens)
                                               .required("description", &VlmPrompt::description);
  return r;
}

// A section left out takes its record's member initialisers (the empty record for
// most), not the defaults that its keys take inside a present section.
const json::Record<AdminConfig>& json_record(json::Tag<AdminConfig>) {
  // version and the three maps vlm_prompts, llm_config and processor_config are the only required
  // keys. search is the only section given a default function.
  static const json::Record<AdminConfig> r =
      json::Record<AdminConfig>("AdminConfig")
          .required("version", &AdminConfig::version)
          .defaulted("updated_at", &AdminConfig::updated_at)
          .defaulted("updated_by", &AdminConfig::updated_by)
          .required("vlm_prompts", &AdminConfig::vlm_prompts)
          .required("llm_config", &AdminConfig::llm_config)
          .required("processor_config", &AdminConfig::processor_config)
          .defaulted("filter_config", &AdminConfig::filter_config)
          .defaulted("face_filter_defaults", &AdminConfig::face_filter_defaults)
          .defaulted("paths", &AdminConfig::paths)
          .defaulted("concurrency", &AdminConfig::concurrency)
          .defaulted("feature_flags", &AdminConfig::feature_flags)
          .defaulted("server", &AdminConfig::server)
          .defaulted("admin_settings", &AdminConfig::admin_settings)
          .defaulted("search", &AdminConfig::search, search_defaults)
          .defaulted("pipeline", &AdminConfig::pipeline);
  return r;
}

// A thin wrapper: the parsing, the error positions and the filling of absent keys all come from
// json::read_text, driven by the AdminConfig record above.
Result<AdminConfig> read_admin_config(std::string_view text) { return json::read_text<AdminConfig>(text); }

}  // namespace orvantis::admin_config
