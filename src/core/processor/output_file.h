// The output file of a script run: the script writes it under a temporary
// name, and the runner moves it to the output name after a success, or keeps
// it under a ".json.partial" (readable JSON) or ".json.err" name after a
// failure.
//
// Names are texts relative to the worker's working directory unless absolute.
// Renames that fail are ignored: the file then stays where it is. Pure file
// system work; safe from any thread for different files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvantis::processor {

// `name` with the extension of its last component replaced by `extension`:
// result.json -> result.json.tmp, data.csv -> data.json.tmp, report ->
// report.json.tmp, .hidden -> .hidden.json.tmp, a. -> a.json.tmp.
std::string with_extension(const std::string& name, const std::string& extension);

struct OutputNames {
  std::string output;     // the argument at the output index, unchanged
  std::string temporary;  // the output name with the extension "json.tmp"
};

// The run's output names: none unless `output_idx` is within `args`.
std::optional<OutputNames> output_names(const std::vector<std::string>& args, std::optional<std::size_t> output_idx);

// After a success: moves the temporary file, when there is one, to the output
// name.
void promote_output(const std::optional<OutputNames>& names);

// After a failure: when a temporary file exists, moves it to the output name
// with the extension "json.partial" if it holds exactly one JSON value (WARN
// "[Executor] Partial output preserved: {}"), else to "json.err".
void preserve_partial_output(const std::optional<OutputNames>& names);

}  // namespace orvantis::processor
