#include "core/pipeline/phase1.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/processor/python_executor.h"
#include "core/storage.h"

namespace orvantis::pipeline {

Status run_phase1(const std::string& file_uuid) {
  // The script joins its argument to its output folder: refuse what is not one
  // plain name there before anything starts.
  if (Status checked = storage::check_file_uuid_for_path(file_uuid); !checked.ok()) {
    return std::move(checked).error().context("Phase 1 release pack failed");
  }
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
