// PythonExecutor: runs the processor scripts of the scripts directory as
// child processes of a Python interpreter, each after checking it against the
// manifest `checksums.sha256` of that directory (lines as `shasum -a 256`
// prints them, names written "./<file name>").
//
// A runner is made for one command, never shared, and never changes once
// made. Every call blocks the calling thread: `create` reads the manifest, the
// integrity check waits for `shasum`, a run waits for its script up to its
// time limit. Separate runners may work at once on separate threads. Failures
// come back as errors with their causes beneath them; the caller adds its
// own context.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace orvantis::processor {

class PythonExecutor {
 public:
  // The interpreter from ORVANTIS_PYTHON_PATH (else the built-in path) and the
  // scripts directory from path_utils::scripts_dir(), both checked for
  // existence only, and the manifest loaded. Fails with "Python not found at
  // {} (set ORVANTIS_PYTHON_PATH env var)" or "Scripts directory not found at
  // {} (set ORVANTIS_SCRIPTS_DIR env var)" (the path quoted).
  static Result<PythonExecutor> create();

  // A runner over the given parts, without checks (tests, benchmarks).
  PythonExecutor(std::string python_path, std::filesystem::path scripts_dir,
                 std::map<std::string, std::string> checksums);

  const std::string& python_path() const { return python_path_; }
  const std::filesystem::path& scripts_dir() const { return scripts_dir_; }
  // Manifest name ("./<script>") to expected digest, as written.
  const std::map<std::string, std::string>& checksums() const { return checksums_; }

  // Checks `script` (a file name within the scripts directory) against the
  // manifest with `shasum -a 256`, found through PATH. A script without an
  // entry passes after a WARN. Fails with "Failed to run shasum for integrity
  // check" over the system's error, or with the four-line message
  // "Script integrity check FAILED for {}: hash mismatch" / "  Expected: {}" /
  // "  Actual:   {}" / "  Run: bash scripts/setup/check_orvantis.sh" when the
  // digests differ in any byte (case included).
  Status verify_script_integrity(const std::string& script) const;

  // Runs `script` with `args` and waits for it (defined in script_run.cpp).
  //
  // The child is the interpreter at exactly python_path() with the script's
  // path, `args` (the one at `output_idx` replaced by its temporary name) and,
  // with a `uuid`, "--uuid" and the uuid; it gets the worker's environment
  // with ORVANTIS_OUTPUT_DIR, DATABASE_SCHEMA, ORVANTIS_DB_SCHEMA,
  // ORVANTIS_REDIS_PREFIX, QDRANT_URL and QDRANT_API_KEY when the worker has
  // them, UUID with a uuid, and the face settings that have a value, each
  // replacing an inherited variable of the same name. Lines on either stream
  // that begin with "<label>_" are logged at INFO, other non-blank
  // standard-error lines at WARN. `timeout` counts from the start.
  //
  // Fails with "Script not found: {}", "Pre-execution integrity check failed
  // — possible version mismatch or corruption", "Failed to run {}", "{} exited
  // with: {}", "Failed to wait for {}", "{} timed out after {}" (the whole
  // process group killed and reaped first) or "Failed to kill process". After a
  // success the output file is moved to its name; after a failure once the
  // script has started it is preserved (output_file.h).
  Status run_with_output_idx(const std::string& script, const std::vector<std::string>& args,
                             const std::string& label, const std::optional<std::string>& uuid,
                             std::optional<std::chrono::milliseconds> timeout,
                             std::optional<std::size_t> output_idx) const;

 private:
  std::string python_path_;
  std::filesystem::path scripts_dir_;
  std::map<std::string, std::string> checksums_;
};

// The manifest of `scripts_dir`: for each non-blank line split at its first
// blank, the trimmed name maps to the trimmed digest (a later line wins).
// Never fails: an unreadable or non-UTF-8 manifest logs a WARN and gives an
// empty map (checks disabled).
std::map<std::string, std::string> load_checksums(const std::filesystem::path& scripts_dir);

// What a script receives as FACE_MIN_CONFIDENCE, FACE_MIN_SIZE and
// FACE_MIN_CAPTURE_QUALITY: the worker's own variable when set, else the
// value of the "face" filter entry of the administrator configuration
// (floats in their shortest plain form), else none.
struct FaceSettings {
  std::optional<std::string> min_confidence;
  std::optional<std::string> min_size;
  std::optional<std::string> min_capture_quality;
};

// Looks the "face" entry up at every call (the first call loads the
// administrator configuration). Never fails.
FaceSettings get_face_settings();

}  // namespace orvantis::processor
