// One row of `videos`: `VideoRow` as the lookup statement returns it, decoded
// strictly, and `VideoRecord` as callers see it. Plain copyable values.
//
// Decoding fails with the PostgreSQL layer's error (naming the column) when a
// column is missing, NULL where NULL is not allowed, or of another type; the
// conversion to a record cannot fail.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/db/pg/rows.h"
#include "core/db/status.h"
#include "core/error.h"

namespace orvantis::db {

struct VideoRow {
  std::int32_t id;
  std::string file_uuid;
  std::string file_path;
  std::string file_name;
  std::optional<std::string> file_type;
  double duration;
  std::optional<std::int32_t> width;
  std::optional<std::int32_t> height;
  std::optional<double> fps;
  std::optional<nlohmann::ordered_json> probe_json;
  std::optional<bool> fs_video;
  std::optional<bool> fs_json;
  std::optional<bool> psql_chunk;
  std::optional<bool> pobject_chunk;
  std::optional<bool> mobject_chunk;
  std::optional<bool> pvector_chunk;
  std::optional<bool> qvector_chunk;
  std::string status;
  std::optional<nlohmann::ordered_json> processing_status;
  std::optional<nlohmann::ordered_json> birth_registration;
  std::optional<std::int64_t> user_id;
  std::optional<std::int32_t> job_id;
  std::string created_at;  // the timestamp's text form
  std::optional<std::string> registration_time;
  std::optional<std::int64_t> total_frames;
  std::optional<std::string> parent_uuid;
  std::optional<std::string> proxy_path;
  std::optional<std::string> audio_track;

  // Reads every column by name. Fails on the first column that does not decode.
  static Result<VideoRow> decode(const pg::Row& row);
};

struct VideoRecord {
  std::int32_t id = 0;
  std::string file_uuid;
  std::string file_path;
  std::string file_name;
  std::optional<std::string> file_type;
  double duration = 0.0;
  std::int32_t width = 0;   // NULL reads as 0
  std::int32_t height = 0;  // NULL reads as 0
  double fps = 0.0;         // NULL reads as 0.0
  std::optional<nlohmann::ordered_json> probe_json;
  bool fs_video = false;  // the seven stage flags: NULL reads as false
  bool fs_json = false;
  bool psql_chunk = false;
  bool pobject_chunk = false;
  bool mobject_chunk = false;
  bool pvector_chunk = false;
  bool qvector_chunk = false;
  VideoStatus status = VideoStatus::kPending;  // unknown texts read as kPending
  std::optional<nlohmann::ordered_json> processing_status;
  std::optional<nlohmann::ordered_json> birth_registration;
  std::optional<std::int64_t> user_id;
  std::optional<std::int32_t> job_id;
  std::string created_at;
  std::optional<std::string> registration_time;
  std::int64_t total_frames = 0;  // NULL reads as 0
  std::optional<std::string> parent_uuid;
  std::optional<std::string> proxy_path;
  std::optional<std::string> audio_track;

  static VideoRecord from_row(VideoRow row);
};

}  // namespace orvantis::db
