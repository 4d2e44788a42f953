// Making a runner, the manifest, the integrity check and the face settings.
// Running a script is in script_run.cpp.
#include "core/processor/python_executor.h"

#include <fmt/format.h>

#include "core/admin_config/defaults.h"
#include "core/admin_config/manager.h"
#include "core/debug_string.h"
#include "core/env.h"
#include "core/file_text.h"
#include "core/log.h"
#include "core/number_text.h"
#include "core/path_utils.h"
#include "core/processor/child_process.h"
#include "core/utf8.h"

namespace orvantis::processor {
namespace {

constexpr const char* kManifest = "checksums.sha256";

// The value of a worker variable when set, else `from_entry` when it has one.
template <class T, class Format>
std::optional<std::string> face_value(const char* variable, const std::optional<T>& from_entry, Format format) {
  // A worker variable that is set wins over the configuration entry; `format` turns the entry's
  // number into text only when no such variable exists.
  if (auto own = env::get(variable)) return own;
  if (from_entry) return format(*from_entry);
  return std::nullopt;
}

}  // namespace

PythonExecutor::PythonExecutor(std::string python_path, std::filesystem::path scripts_dir,
                               std::map<std::string, std::string> checksums)
    : python_path_(std::move(python_path)), scripts_dir_(std::move(scripts_dir)), checksums_(std::move(checksums)) {}

// Only existence is checked, not whether the interpreter can run. An unreadable manifest does not
// fail creation: it leaves the map empty, so every later integrity check passes after a WARN.
Result<PythonExecutor> PythonExecutor::create() {
  std::string python_path = admin_config::default_python_path();
  std::filesystem::path scripts_dir = path_utils::scripts_dir();
  if (!path_utils::has_metadata(python_path)) {
    return Error(fmt::format("Python not found at {} (set ORVANTIS_PYTHON_PATH env var)", python_path));
  }
  if (!path_utils::has_metadata(scripts_dir)) {
    return Error(fmt::format("Scripts directory not found at {} (set ORVANTIS_SCRIPTS_DIR env var)",
                             debug_quoted(path_utils::to_text(scripts_dir))));
  }
  auto checksums = load_checksums(scripts_dir);
  return PythonExecutor(std::move(python_path), std::move(scripts_dir), std::move(checksums));
}

// The text is walked one line at a time. A line is skipped when it has no blank or when its digest
// or name trims to empty. Example: "ab12  ./run.py" splits at its first blank into "ab12" and "
// ./run.py", which trims to "./run.py".
std::map<std::string, std::string> load_checksums(const std::filesystem::path& scripts_dir) {
  auto text = read_utf8_file(scripts_dir / kManifest);
  if (!text.ok()) {
    log::warn(fmt::format("[CHECKSUMS] Could not load checksums.sha256: {} — integrity checks disabled",
                          text.error().message()));
    return {};
  }
  std::map<std::string, std::string> checksums;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = trim_space(rest.substr(0, nl));
    // A last line without a final line feed gives npos, which empties `rest` and ends the loop
    // after that line.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const std::size_t blank = line.find(' ');
    if (line.empty() || blank == std::string_view::npos) continue;
    const std::string_view digest = trim_space(line.substr(0, blank));
    const std::string_view name = trim_space(line.substr(blank + 1));
    // A name listed twice keeps the digest of its later line.
    if (!digest.empty() && !name.empty()) checksums[std::string(name)] = std::string(digest);
  }
  log::info(fmt::format("[CHECKSUMS] Loaded {} entries from checksums.sha256", checksums.size()));
  return checksums;
}

// The key is "./" followed by the script argument as given, so a script inside a subdirectory must
// be listed as "./sub/name".
Status PythonExecutor::verify_script_integrity(const std::string& script) const {
  const std::filesystem::path path = scripts_dir_ / script;
  const auto entry = checksums_.find("./" + script);
  if (entry == checksums_.end()) {
    log::warn(fmt::format("[INTEGRITY] {} not in checksums.sha256 manifest — skipping verification", script));
    return {};
  }
  const std::string& expected = entry->second;

  // The tool's exit status is not looked at: a tool that could not read the
  // script prints nothing, which is a mismatch.
  std::string output;
  // The lambda collects spawn and wait failures into one Status so that both get the same context
  // below.
  auto run = [&]() -> Status {
    ChildProcess shasum = ORV_TRY(ChildProcess::spawn(
        {.program = "shasum",
         .search_path = true,
         .args = {"-a", "256", path.string()},
         .env = {},
         .empty_stdin = true}));
    ChildProcess::Handlers collect{
        [&](ChildProcess::Stream stream, std::string_view line) {
          // Only standard output is kept, and each line gets its line feed back.
          if (stream == ChildProcess::Stream::kStdout) output.append(line).push_back('\n');
        },
        [](ChildProcess::Stream, const Error&) {}};
    // No deadline is given, so the check waits for as long as shasum runs.
    auto waited = shasum.read_until_exit(collect, std::nullopt);
    if (!waited.ok()) return std::move(waited).error();
    return {};
  };
  Status ran = run();
  if (!ran.ok()) return std::move(ran).error().context("Failed to run shasum for integrity check");

  // shasum prints "<digest>  <path>", and the digest is the text before the first blank. With no
  // output, find gives npos, the whole empty text is taken, and it cannot equal a non-empty
  // manifest digest.
  const std::string text = utf8_lossy(output);
  std::string_view actual = trim_space(std::string_view(text).substr(0, text.find(' ')));
  // shasum marks a line whose file name it had to escape (a backslash or a
  // line feed in the path) with a backslash before the digest.
  if (actual.starts_with('\\')) actual.remove_prefix(1);
  if (actual == expected) {
    log::debug(fmt::format("[INTEGRITY] {} checksum OK", script));
    return {};
  }
  return Error(fmt::format(
      "Script integrity check FAILED for {}: hash mismatch\n  Expected: {}\n  Actual:   {}\n"
      "  Run: bash scripts/setup/check_orvantis.sh",
      script, expected, actual));
}

FaceSettings get_face_settings() {
  // No entry reads as an entry without values.
  const admin_config::FilterConfig face = admin_config::get_filter_config("face").value_or(admin_config::FilterConfig{});
  // Floats go through display_number to get their shortest plain form, and the integer size uses
  // std::to_string.
  const auto as_float = [](float v) { return display_number(v); };
  return FaceSettings{
      face_value("FACE_MIN_CONFIDENCE", face.min_confidence, as_float),
      face_value("FACE_MIN_SIZE", face.min_size, [](std::uint32_t v) { return std::to_string(v); }),
      face_value("FACE_MIN_CAPTURE_QUALITY", face.min_capture_quality, as_float),
  };
}

}  // namespace orvantis::processor
