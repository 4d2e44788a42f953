// The files Rule 3 reads, as the programs that produce them leave them:
// shared by the tests of its file readers and of its whole run.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace orvantis::chunk::rule3_moment::test_files {

// Writes `text` to `path`, making the directories above it.
inline void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  ::orvantis::testing::write_file(path, text);
}

// A "trace_profile.json"; its end frame, which Rule 3 does not use, is 10
// after the start.
inline std::string trace_json(std::int64_t id, std::optional<std::int64_t> start, std::optional<std::string> key_frame,
                              std::optional<std::string> summary = std::nullopt) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["trace_id"] = id;
  if (start) j["start_frame"] = *start;
  const std::int64_t last = std::numeric_limits<std::int64_t>::max();
  j["end_frame"] = start.value_or(0) > last - 10 ? last : start.value_or(0) + 10;
  if (key_frame) j["key_frame"] = *key_frame;
  if (summary) j["vlm_summary"] = *summary;
  return j.dump();
}

// A profile document with every required member and no moment interval;
// `more` (such as R"(, "moment_interval": 5)") is added inside the object.
inline std::string profile_json(const std::string& more = "") {
  return R"({"version": "1", "file_uuid": "u", "file_name": "f", "file_type": "video",
    "birth": {"mac_address": "m", "birthday": "b", "original_path": "o", "original_filename": "f",
              "canonical_path": "c"},
    "current": {"path": "p", "file_name": "f", "file_type": "video"}, "history": [])" +
         more + "}";
}

}  // namespace orvantis::chunk::rule3_moment::test_files
