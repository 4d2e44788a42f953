// The phase-1 pipeline step: runs the release-pack processor script
// "release_pack.py" for one video with a 120-second limit, after the
// integrity check of the scripts directory's manifest.
//
// Blocks the calling thread for the whole run. The script receives exactly
// "--phase", "1", "--file-uuid" and the uuid; it has no output file for the
// runner to move. Fails with "Failed to create PythonExecutor" (interpreter
// or scripts directory missing) or "Phase 1 release pack failed" (any
// failure of the run, the time limit included, or a uuid that
// storage::check_file_uuid_for_path refuses, before anything starts), the
// cause beneath.
#pragma once

#include <chrono>
#include <string>

#include "core/error.h"

namespace orvantis::pipeline {

inline constexpr const char* kPhase1Script = "release_pack.py";
inline constexpr const char* kPhase1Label = "RELEASE_P1";
inline constexpr std::chrono::seconds kPhase1Timeout{120};

// Prints "Phase 1 release packaged for {file_uuid}" on standard output after
// a successful run.
Status run_phase1(const std::string& file_uuid);

}  // namespace orvantis::pipeline
