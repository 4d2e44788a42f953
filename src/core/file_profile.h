// The profile document of a video: "{file_uuid}.profile.json" in the output
// directory, written by another program of the service. The worker uses only
// `moment_interval`, but a profile counts as readable only when every record
// below reads, so a broken member anywhere fails the whole document.
//
// `read_file_profile` takes the whole document text (it touches no file) and
// returns the records, or the record reader's error with its line and column;
// nothing read before an error is kept. Records are plain values owned by the
// caller; the reader keeps no state and is safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/record_reader.h"

namespace orvantis::file_profile {

// Where the file came from. Dates are kept as written.
struct BirthInfo {
  std::string mac_address;
  std::string birthday;
  std::string original_path;
  std::string original_filename;
  std::string canonical_path;
  std::optional<std::string> content_hash;
};

struct CurrentInfo {
  std::string path;
  std::string file_name;
  std::string file_type;
};

// One move or rename of the file. The timestamp is kept as written.
struct HistoryEntry {
  std::string action;
  std::string timestamp;
  std::string path;
  std::string file_name;
};

struct MediaMetadata {
  double duration = 0.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 0.0;
  std::uint64_t total_frames = 0;
};

struct UiFilterRules {
  double min_confidence = 0.0;
  double max_confidence = 0.0;
  std::int32_t min_bbox_size = 0;
  std::int32_t max_bbox_size = 0;
  std::string source;
  std::string backend_status;
};

struct ProcessingThresholds {
  double min_capture_quality = 0.0;
};

// Every flag is true when absent (also when left off the end of the array
// form); null is refused.
struct TraceSettings {
  bool single_frame_trace_vlm_enabled = true;
  bool single_frame_trace_group_enabled = true;
  bool single_frame_trace_unassigned_enabled = true;
  bool single_trace_group_filter_enabled = true;
};

struct FaceFilterSettings {
  std::string version;
  UiFilterRules ui_filter_rules;
  ProcessingThresholds processing_thresholds;
  TraceSettings trace_settings;
};

struct FileProfile {
  std::string version;
  std::string file_uuid;
  std::string file_name;
  std::string file_type;
  BirthInfo birth;
  CurrentInfo current;
  std::vector<HistoryEntry> history;  // required, possibly empty
  std::optional<MediaMetadata> metadata;
  std::optional<std::string> key_frame;
  std::optional<std::string> proxy_path;
  std::optional<std::string> audio_track;
  std::optional<FaceFilterSettings> face_filter;
  // Length of a moment window in seconds; any JSON number. Absent when the key
  // is missing or null; the only member the array form may leave off its end.
  std::optional<double> moment_interval;
};

const json::Record<BirthInfo>& json_record(json::Tag<BirthInfo>);
const json::Record<CurrentInfo>& json_record(json::Tag<CurrentInfo>);
const json::Record<HistoryEntry>& json_record(json::Tag<HistoryEntry>);
const json::Record<MediaMetadata>& json_record(json::Tag<MediaMetadata>);
const json::Record<UiFilterRules>& json_record(json::Tag<UiFilterRules>);
const json::Record<ProcessingThresholds>& json_record(json::Tag<ProcessingThresholds>);
const json::Record<TraceSettings>& json_record(json::Tag<TraceSettings>);
const json::Record<FaceFilterSettings>& json_record(json::Tag<FaceFilterSettings>);
const json::Record<FileProfile>& json_record(json::Tag<FileProfile>);

// Reads a whole profile document: exactly one JSON value, then only blanks.
Result<FileProfile> read_file_profile(std::string_view text);

}  // namespace orvantis::file_profile
