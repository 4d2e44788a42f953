// The metadata block that processors put at the top of their result files:
// which processor made the file, when, and from what source video.
//
// Records are plain values, read with `json::read_text` / `json::read_value`
// (unknown keys skipped, "missing field" / "duplicate field" errors, the array
// form). Date-times are RFC 3339 texts with an offset, held as UTC instants
// (see core/processor/date_time.h). Thread-safe as plain values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json/record_reader.h"

namespace orvantis::processor::metadata {

struct ProcessorInfo {
  std::string name;
  std::string tool;
  std::string version;
  std::optional<nlohmann::ordered_json> config;
};

struct Timestamps {
  Timestamp created_at{};
  std::optional<Timestamp> updated_at;
  std::optional<std::int64_t> processing_time_ms;
};

struct VideoInfo {
  double duration_sec = 0.0;
  double fps = 0.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t total_frames = 0;
};

struct SourceInfo {
  std::string file_uuid;
  std::optional<VideoInfo> video_info;
};

struct ProcessorMetadata {
  ProcessorInfo processor;
  Timestamps timestamps;
  std::optional<SourceInfo> source;
  std::optional<nlohmann::ordered_json> custom;
};

const json::Record<ProcessorInfo>& json_record(json::Tag<ProcessorInfo>);
const json::Record<Timestamps>& json_record(json::Tag<Timestamps>);
const json::Record<VideoInfo>& json_record(json::Tag<VideoInfo>);
const json::Record<SourceInfo>& json_record(json::Tag<SourceInfo>);
const json::Record<ProcessorMetadata>& json_record(json::Tag<ProcessorMetadata>);

}  // namespace orvantis::processor::metadata
