// One run of a processor script: the child's environment and arguments, its
// output lines, the time limit and the output file.

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/config.h"
#include "core/db/pg/redact.h"
#include "core/debug_string.h"
#include "core/env.h"
#include "core/log.h"
#include "core/path_utils.h"
#include "core/processor/child_process.h"
#include "core/processor/output_file.h"
#include "core/processor/python_executor.h"
#include "core/utf8.h"

namespace orvantis::processor {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Shown in place of QDRANT_API_KEY in the logged command, so neither the key's content nor its
// length appears.
constexpr std::string_view kMask = "********";

std::string debug_optional(const std::optional<std::string>& v) {
  // Renders an optional value for the face-settings log line, such as Some("0.5") or None.
  return v ? "Some(" + debug_quoted(*v) + ")" : "None";
}

// A time limit as people write it: 120s, 1.5s, 250ms.
std::string duration_text(std::chrono::milliseconds d) {
  // Examples: 120000 gives "120s", 250 gives "250ms", 1500 gives fraction "500" trimmed to "5", so
  // "1.5s", and 1050 gives "050" trimmed to "05", so "1.05s". Zero gives "0ns".
  const auto ms = d.count();
  if (ms == 0) return "0ns";
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  std::string fraction = fmt::format("{:03}", ms % 1000);
  while (fraction.back() == '0') fraction.pop_back();
  return fmt::format("{}.{}s", ms / 1000, fraction);
}

// The command as the log shows it: the added variables by name, then the
// program and its arguments, each value quoted. No secret is shown: the API
// key is masked whatever its value, a password in QDRANT_URL hidden.
std::string command_text(const Env& env, const std::string& program, const std::vector<std::string>& args) {
  // Sorting is done on a copy, so the child's environment keeps its own order. stable_sort keeps
  // entries with the same name in the order they were added.
  Env shown = env;
  std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : shown) {
    // The URL passes through redact_url so that a password in it is hidden, and all other values
    // are shown as they are.
    std::string text = name == "QDRANT_API_KEY" ? std::string(kMask)
                       : name == "QDRANT_URL"   ? pg::redact_url(value)
                                                : value;
    out += fmt::format("{}={} ", name, debug_quoted(text));
  }
  out += debug_quoted(program);
  for (const auto& a : args) out += " " + debug_quoted(a);
  return out;
}

}  // namespace

Status PythonExecutor::run_with_output_idx(const std::string& script, const std::vector<std::string>& args,
                                           const std::string& label, const std::optional<std::string>& uuid,
                                           std::optional<std::chrono::milliseconds> timeout,
                                           std::optional<std::size_t> output_idx) const {
  const std::string script_path = (scripts_dir_ / script).string();
  if (!path_utils::has_metadata(script_path)) {
    return Error("Script not found: " + debug_quoted(path_utils::to_text(scripts_dir_ / script)));
  }
  // The integrity check runs only after the existence check, so a missing script is reported as
  // not found rather than as a digest mismatch.
  Status verified = verify_script_integrity(script);
  if (!verified.ok()) {
    return std::move(verified).error().context(
        "Pre-execution integrity check failed — possible version mismatch or corruption");
  }
  // This is empty when output_idx is absent or out of range. In that case no argument is replaced,
  // and the output-file steps after the run do nothing.
  const std::optional<OutputNames> names = output_names(args, output_idx);

  // These four are always added from the worker's configuration. DATABASE_SCHEMA and
  // ORVANTIS_DB_SCHEMA carry the same value.
  Env env = {{"ORVANTIS_OUTPUT_DIR", config::output_dir()},
             {"DATABASE_SCHEMA", config::database_schema()},
             {"ORVANTIS_DB_SCHEMA", config::database_schema()},
             {"ORVANTIS_REDIS_PREFIX", config::redis_key_prefix()}};
  // These two are passed on only when the worker has them set.
  for (const char* name : {"QDRANT_URL", "QDRANT_API_KEY"}) {
    if (auto value = env::get(name)) env.emplace_back(name, std::move(*value));
  }
  if (uuid) env.emplace_back("UUID", *uuid);
  const FaceSettings face = get_face_settings();
  log::info(fmt::format("[EXECUTOR] Face settings from config/env: CONFIDENCE={}, SIZE={}, CAPTURE_QUALITY={}",
                        debug_optional(face.min_confidence), debug_optional(face.min_size),
                        debug_optional(face.min_capture_quality)));
  if (face.min_confidence) env.emplace_back("FACE_MIN_CONFIDENCE", *face.min_confidence);
  if (face.min_size) env.emplace_back("FACE_MIN_SIZE", *face.min_size);
  if (face.min_capture_quality) env.emplace_back("FACE_MIN_CAPTURE_QUALITY", *face.min_capture_quality);

  // The script path is the interpreter's first argument. Example: args {"in.csv", "out.json"} with
  // output_idx 1 and uuid "u1" give {script_path, "in.csv", "out.json.tmp", "--uuid", "u1"}.
  std::vector<std::string> child_args{script_path};
  for (std::size_t i = 0; i < args.size(); ++i) {
    // `names` is set only when *output_idx lies within args, so dereferencing output_idx here only
    // happens when it has a value.
    child_args.push_back(names && i == *output_idx ? names->temporary : args[i]);
  }
  if (uuid) {
    child_args.push_back("--uuid");
    child_args.push_back(*uuid);
  }

  log::info(fmt::format("[{}] Starting: {}", label, debug_quoted(script)));
  log::info(fmt::format("[{}] Full command: {}", label, command_text(env, python_path_, child_args)));

  // With search_path false, python_path_ is run exactly as given and is not looked up through
  // PATH.
  auto spawned = ChildProcess::spawn({.program = python_path_,
                                      .search_path = false,
                                      .args = std::move(child_args),
                                      .env = std::move(env),
                                      .empty_stdin = false});
  if (!spawned.ok()) return std::move(spawned).error().context("Failed to run " + script);
  ChildProcess child = std::move(spawned).value();
  // The clock starts only after a successful spawn, so the time spent on the checks above does not
  // count against the time limit.
  const auto started = std::chrono::steady_clock::now();

  // Lines that start with "<label>_" are the script's progress reports.
  const std::string progress = label + "_";
  ChildProcess::Handlers handlers{
      [&](ChildProcess::Stream stream, std::string_view line) {
        const bool is_stdout = stream == ChildProcess::Stream::kStdout;
        // A line that is not UTF-8 is only reported, and its content is never logged.
        if (!is_utf8(line)) {
          log::warn(fmt::format("[{}] {} error: stream did not contain valid UTF-8", label,
                                is_stdout ? "stdout" : "stderr"));
        } else if (line.starts_with(progress)) {
          log::info(fmt::format("[{}] {}", label, line));
        } else if (!is_stdout && !trim_space(line).empty()) {
          log::warn(fmt::format("[{} stderr] {}", label, line));
        }
      },
      [&](ChildProcess::Stream stream, const Error& error) {
        // A read error on either stream is logged, and the wait goes on.
        log::warn(fmt::format("[{}] {} error: {}", label, stream == ChildProcess::Stream::kStdout ? "stdout" : "stderr",
                              error.message()));
      }};
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Without a timeout there is no deadline, and the wait lasts until the child exits.
  if (timeout) deadline = started + *timeout;
  auto outcome = child.read_until_exit(handlers, deadline);

  // A failed wait kills the child and preserves its output before the error goes back up.
  if (!outcome.ok()) {
    // Nothing tells whether the script succeeded: fail, keeping what it wrote
    // once nothing can write it any more.
    log::error(fmt::format("[{}] wait error: {}", label, outcome.error().message()));
    (void)child.kill_and_reap();
    preserve_partial_output(names);
    return std::move(outcome).error().context("Failed to wait for " + script);
  }
  // An empty optional means the deadline passed before the child exited.
  if (!outcome->has_value()) {
    // Stop every process of the group before the output file is judged, so
    // that nothing writes it meanwhile.
    Status killed = child.kill_and_reap();
    preserve_partial_output(names);
    if (!killed.ok()) return std::move(killed).error().context("Failed to kill process");
    // *timeout is sure to have a value here, because only a deadline lets the wait end without an
    // exit status.
    return Error(fmt::format("{} timed out after {}", script, duration_text(*timeout)));
  }
  const ExitStatus status = **outcome;
  // A non-zero exit or a death by signal both count as failure, and the output file is preserved,
  // not promoted.
  if (!status.success()) {
    log::error(fmt::format("[{}] Process failed: {}", label, status.display()));
    preserve_partial_output(names);
    return Error(fmt::format("{} exited with: {}", script, status.display()));
  }
  log::info(fmt::format("[{}] Completed successfully", label));
  // This is the only path that moves the temporary file to the output name.
  promote_output(names);
  return {};
}

}  // namespace orvantis::processor
