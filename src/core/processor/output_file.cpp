/*
 * Derives the output file's name and its temporary name from a run's arguments, and moves the
 * temporary file once the run is over. output_names gives both names, and the runner then passes
 * the same value to promote_output after a success or to preserve_partial_output after a failure.
 * Both of those return at once when there are no names or no temporary file on disk, and neither
 * reacts to a failed rename.
 */
#include "core/processor/output_file.h"

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/debug_string.h"
#include "core/file_text.h"
#include "core/json/record_reader.h"
#include "core/log.h"
#include "core/path_utils.h"

namespace orvantis::processor {

std::string with_extension(const std::string& name, const std::string& extension) {
  // Only the last component's extension changes, so a name that already ends in ".json.tmp" loses
  // just ".tmp": "x.json.tmp" becomes "x.json.json.tmp".
  return std::filesystem::path(name).replace_extension(extension).string();
}

std::optional<OutputNames> output_names(const std::vector<std::string>& args, std::optional<std::size_t> output_idx) {
  if (!output_idx || *output_idx >= args.size()) return std::nullopt;
  const std::string& output = args[*output_idx];
  return OutputNames{output, with_extension(output, "json.tmp")};
}

void promote_output(const std::optional<OutputNames>& names) {
  if (!names || !path_utils::has_metadata(names->temporary)) return;
  (void)std::rename(names->temporary.c_str(), names->output.c_str());
}

void preserve_partial_output(const std::optional<OutputNames>& names) {
  if (!names || !path_utils::has_metadata(names->temporary)) return;
  auto text = read_utf8_file(names->temporary);
  // Only text that reads as UTF-8 and parses as JSON counts as a partial result; any other content
  // goes to the ".json.err" name.
  if (text.ok() && json::read_text<nlohmann::ordered_json>(*text).ok()) {
    const std::string partial = with_extension(names->output, "json.partial");
    (void)std::rename(names->temporary.c_str(), partial.c_str());
    log::warn("[Executor] Partial output preserved: " + debug_quoted(partial));
  } else {
    const std::string failed = with_extension(names->output, "json.err");
    (void)std::rename(names->temporary.c_str(), failed.c_str());
  }
}

}  // namespace orvantis::processor
