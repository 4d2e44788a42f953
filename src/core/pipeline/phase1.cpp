#include "core/pipeline/phase1.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/processor/python_executor.h"

namespace orvantis::pipeline {

Status run_phase1(const std::string& file_uuid) {
  auto executor = processor::PythonExecutor::create();
  if (!executor.ok()) return std::move(executor).error().context("Failed to create PythonExecutor");
  // No output index: none of the arguments names an output file.
  Status ran = executor->run_with_output_idx(kPhase1Script, {"--phase", "1", "--file-uuid", file_uuid}, kPhase1Label,
                                             std::nullopt, kPhase1Timeout, std::nullopt);
  if (!ran.ok()) return std::move(ran).error().context("Phase 1 release pack failed");
  log::print_out(fmt::format("Phase 1 release packaged for {}", file_uuid));
  return {};
}

}  // namespace orvantis::pipeline
