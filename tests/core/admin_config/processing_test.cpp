/*
 * Checks how processor_config entries and the pipeline section of an admin config document are
 * parsed, using the table runner check() from document_cases.h. Each row gives a name, a document,
 * a probe that renders what was parsed as one line of text, and the expected text; rows with no
 * probe expect the parse to fail with the given message. The helpers tool, processor and stage
 * flatten every field in order and print "-" for an unset optional, so defaults and given values
 * are compared in one string. A second table pins tool priorities to the u8 range.
 */
#include "core/admin_config/processing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "core/admin_config/document_cases.h"

namespace orvantis::admin_config {
namespace {

using cases::check;
using cases::opt;
using cases::pipeline;
using cases::Probe;
using cases::with;
using cases::with_processors;

// parameters is dumped as JSON, so the expected text also fixes key order: the full processor row
// keeps z before a as written.
std::string tool(const ToolConfig& t) { return fmt::format("{} p={} on={} {}", t.name, t.priority, t.enabled, t.parameters.dump()); }
std::string processor(const AdminConfig& c, const std::string& name) {
  const ProcessorConfig& p = c.processor_config.at(name);
  std::string out = fmt::format("{} {} t={} on={} conf={} def={} tools=[", opt(p.model_size), opt(p.language), p.timeout,
                                p.enabled, opt(p.confidence), opt(p.default_tool));
  for (const auto& t : p.tools) out += tool(t) + ";";
  return out + "]";
}
// Tool and condition each collapse to "-" when absent, which lets an explicit null and a missing
// key expect the same text.
std::string stage(const PipelineStage& s) {
  std::string tool_text = "-";
  if (s.tool) {
    tool_text = fmt::format("{}/{}/{}/{}/{}", s.tool->name, s.tool->priority, opt(s.tool->description),
                            s.tool->parameters.dump(), opt(s.tool->usage_notes));
  }
  std::string cond = "-";
  if (s.condition) {
    cond = fmt::format("{}/{}/{}", opt(s.condition->depends_on), opt(s.condition->skip_if_exists),
                       opt(s.condition->run_if_missing));
  }
  return fmt::format("{} {} d={} req={} on={} t={} tool={} cond={} fail={} params={}", s.name, s.processor_type,
                     opt(s.description), s.required, s.enabled, s.timeout_secs, tool_text, cond, opt(s.on_failure),
                     s.parameters ? s.parameters->dump() : "-");
}
// The first stage of the flow "f".
Probe first_stage = [](const AdminConfig& c) { return stage(c.pipeline.flows.at("f").stages.at(0)); };

// A pipeline with one flow "f" holding the given stages.
std::string flow_with(const std::string& stages) {
  // The leading comma splices the pipeline after the keys with() supplies; description and version
  // are given because a flow without them fails.
  return with(R"(,"pipeline":{"flows":{"f":{"name":"f","description":"d","version":"1","stages":[)" + stages + "]}}}");
}

// Defaults differ by section: a bare processor entry gets timeout 0 and enabled true, while a
// stage with only name and processor_type gets required and enabled false and timeout 0.
TEST(AdminConfigProcessingTest, ProcessorAndPipelineSections) {
  auto processors = with_processors;
  // Probe for the asr processor; it assumes the entry exists.
  Probe asr = [](const AdminConfig& c) { return processor(c, "asr"); };
  // In array form a record lists its fields in declaration order, and a length error names the
  // full field count even when fewer suffice: a five-element processor array parses while four
  // fails against 7. A tool may be an object or an array holding only its name, its parameters
  // must be an object and not null, and keys not declared at any depth are skipped.
  check({
      {"empty processor entry", processors(R"("asr":{})"), asr, "- - t=0 on=true conf=- def=- tools=[]"},
      {"processor entry in full", processors(R"("asr":{"model_size":"l","language":"ja","timeout":9,"enabled":false,
         "confidence":0.6,"tools":[{"name":"a","priority":2,"enabled":false,"parameters":{"z":1,"a":[2]}}],"default_tool":"a"})"),
       asr, "l ja t=9 on=false conf=0.6 def=a tools=[a p=2 on=false {\"z\":1,\"a\":[2]};]"},
      {"processor array of five", processors(R"("asr":[null,null,0,true,null])"), asr,
       "- - t=0 on=true conf=- def=- tools=[]"},
      {"processor array of four", processors(R"("asr":[null,null,0,true])"), nullptr,
       "invalid length 4, expected struct ProcessorConfig with 7 elements"},
      {"tool with only a name", processors(R"("asr":{"tools":[{"name":"a"}]})"), asr,
       "- - t=0 on=true conf=- def=- tools=[a p=0 on=true {};]"},
      {"tool as an array of its name", processors(R"("asr":{"tools":[["a"]]})"), asr,
       "- - t=0 on=true conf=- def=- tools=[a p=0 on=true {};]"},
      {"tool without a name", processors(R"("asr":{"tools":[{"priority":1}]})"), nullptr, "missing field `name`"},
      {"tool parameters null", processors(R"("asr":{"tools":[{"name":"a","parameters":null}]})"), nullptr,
       "invalid type: null, expected a map"},
      {"tool parameters a list", processors(R"("asr":{"tools":[{"name":"a","parameters":[1]}]})"), nullptr,
       "invalid type: sequence, expected a map"},
      {"processor of the wrong kind", processors(R"("asr":"x")"), nullptr,
       "invalid type: string \"x\", expected struct ProcessorConfig"},

      {"pipeline with empty flows", with(R"(,"pipeline":{"flows":{}})"), pipeline, "false 3 0 flows=0"},
      {"empty pipeline object", with(R"(,"pipeline":{})"), nullptr, "missing field `flows`"},
      {"pipeline array without flows", with(R"(,"pipeline":[true,1,2])"), nullptr,
       "invalid length 3, expected struct PipelineConfig with 4 elements"},
      {"stage with only its required keys", flow_with(R"({"name":"s","processor_type":"p"})"), first_stage,
       "s p d=- req=false on=false t=0 tool=- cond=- fail=- params=-"},
      {"stage with nulls", flow_with(R"({"name":"s","processor_type":"p","tool":null,"condition":null,"parameters":null})"),
       first_stage, "s p d=- req=false on=false t=0 tool=- cond=- fail=- params=-"},
      {"stage in full", flow_with(R"({"name":"s","processor_type":"p","description":"d","required":true,"enabled":true,
         "timeout_secs":7,"tool":{"name":"t","priority":1,"description":"td","parameters":{"k":"v"},"usage_notes":"n"},
         "condition":{"depends_on":"x"},"on_failure":"skip","parameters":{"b":1,"a":2}})"),
       first_stage, "s p d=d req=true on=true t=7 tool=t/1/td/{\"k\":\"v\"}/n cond=x/-/- fail=skip params={\"b\":1,\"a\":2}"},
      {"stage parameters of the wrong kind", flow_with(R"({"name":"s","processor_type":"p","parameters":3})"), nullptr,
       "invalid type: integer `3`, expected a map"},
      {"tool selection without priority", flow_with(R"({"name":"s","processor_type":"p","tool":{"name":"t"}})"), nullptr,
       "missing field `priority`"},
      {"tool selection parameters null",
       flow_with(R"({"name":"s","processor_type":"p","tool":{"name":"t","priority":1,"parameters":null}})"), nullptr,
       "invalid type: null, expected a map"},
      {"stage array of nine", flow_with(R"(["s","p",null,false,false,0,null,null,null])"), nullptr,
       "invalid length 9, expected struct PipelineStage with 10 elements"},
      {"stage array of ten", flow_with(R"(["s","p",null,false,false,0,null,[null,null,"m"],null,null])"), first_stage,
       "s p d=- req=false on=false t=0 tool=- cond=-/-/m fail=- params=-"},
      {"condition array of two", flow_with(R"({"name":"s","processor_type":"p","condition":[null,null]})"), nullptr,
       "invalid length 2, expected struct StageCondition with 3 elements"},
      {"flow lacking description and version",
       with(R"(,"pipeline":{"flows":{"f":{"name":"f","stages":[]}}})"), nullptr, "missing field `description`"},
      {"flow array needs its dependencies",
       with(R"(,"pipeline":{"flows":{"f":["f","d","1",true,[]]}})"), nullptr,
       "invalid length 5, expected struct PipelineFlow with 6 elements"},
      {"flow entries: later wins, defaults apply",
       with(R"(,"pipeline":{"enabled":true,"flows":{"f":{"name":"a","description":"d","version":"1","stages":[]},
         "f":{"name":"b","description":"d","version":"1","stages":[],"dependencies":["x","y"]}}})"),
       [](const AdminConfig& c) {
         // Two entries keyed f do not clash: the second replaces the first whole, so the name is
         // b, and enabled is false because neither entry sets it.
         const PipelineFlow& f = c.pipeline.flows.at("f");
         // dependencies is optional and printed comma-joined, or "-" when absent.
         return fmt::format("{} {} {} enabled={} deps={}", pipeline(c), f.name, f.stages.size(), f.enabled,
                            f.dependencies ? fmt::format("{}", fmt::join(*f.dependencies, ",")) : "-");
       },
       "true 3 0 flows=1 b 0 enabled=false deps=x,y"},
      {"undeclared keys at any depth",
       flow_with(R"({"name":"s","processor_type":"p","zz":{"a":[1]},"tool":{"name":"t","priority":1,"q":null}})"),
       first_stage, "s p d=- req=false on=false t=0 tool=t/1/-/{}/- cond=- fail=- params=-"},
  });
}

// Priorities in processor tools and in stage tool selections both hold 0 to 255; 256, 300 and -1
// fail with the parser's u8 message instead of wrapping.
TEST(AdminConfigProcessingTest, PrioritiesAreU8) {
  // Splices the priority text unchanged into a stage's tool selection, so any literal, including
  // out-of-range ones, reaches the parser.
  auto stage_doc = [](const std::string& priority) {
    return flow_with(R"({"name":"s","processor_type":"p","tool":{"name":"t","priority":)" + priority + "}}");
  };
  // Same splice for a tool listed under the asr processor.
  auto tool_doc = [](const std::string& priority) {
    return with_processors(R"("asr":{"tools":[{"name":"t","priority":)" + priority + "}]}");
  };
  Probe asr = [](const AdminConfig& c) { return processor(c, "asr"); };
  check({
      {"u8 max", tool_doc("255"), asr, "- - t=0 on=true conf=- def=- tools=[t p=255 on=true {};]"},
      {"u8 over", tool_doc("256"), nullptr, "invalid value: integer `256`, expected u8"},
      {"u8 negative", tool_doc("-1"), nullptr, "invalid value: integer `-1`, expected u8"},
      {"u8 in a tool selection", stage_doc("0"), first_stage,
       "s p d=- req=false on=false t=0 tool=t/0/-/{}/- cond=- fail=- params=-"},
      {"u8 over in a tool selection", stage_doc("300"), nullptr, "invalid value: integer `300`, expected u8"},
  });
}

}  // namespace
}  // namespace orvantis::admin_config
