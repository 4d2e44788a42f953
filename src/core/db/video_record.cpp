/*
 * Converts a `videos` row into a record in two steps. VideoRow::decode reads each column by name,
 * keeping a nullable column as an optional and stopping at the first column that fails.
 * VideoRecord::from_row then fills defaults for the optional numbers and flags, and parses the
 * status text. get_video_by_uuid calls the two in that order.
 */
#include "core/db/video_record.h"

#include <utility>

namespace orvantis::db {

using Json = nlohmann::ordered_json;

// The column names must match those selected by kSelectVideo. Decoding stops at the first missing
// or mistyped column and returns that error.
Result<VideoRow> VideoRow::decode(const pg::Row& row) {
  VideoRow r;
  r.id = ORV_TRY(row.get<std::int32_t>("id"));
  r.file_uuid = ORV_TRY(row.get<std::string>("file_uuid"));
  r.file_path = ORV_TRY(row.get<std::string>("file_path"));
  r.file_name = ORV_TRY(row.get<std::string>("file_name"));
  r.file_type = ORV_TRY(row.get<std::optional<std::string>>("file_type"));
  r.duration = ORV_TRY(row.get<double>("duration"));
  r.width = ORV_TRY(row.get<std::optional<std::int32_t>>("width"));
  r.height = ORV_TRY(row.get<std::optional<std::int32_t>>("height"));
  r.fps = ORV_TRY(row.get<std::optional<double>>("fps"));
  r.probe_json = ORV_TRY(row.get<std::optional<Json>>("probe_json"));
  r.fs_video = ORV_TRY(row.get<std::optional<bool>>("fs_video"));
  r.fs_json = ORV_TRY(row.get<std::optional<bool>>("fs_json"));
  r.psql_chunk = ORV_TRY(row.get<std::optional<bool>>("psql_chunk"));
  r.pobject_chunk = ORV_TRY(row.get<std::optional<bool>>("pobject_chunk"));
  r.mobject_chunk = ORV_TRY(row.get<std::optional<bool>>("mobject_chunk"));
  r.pvector_chunk = ORV_TRY(row.get<std::optional<bool>>("pvector_chunk"));
  r.qvector_chunk = ORV_TRY(row.get<std::optional<bool>>("qvector_chunk"));
  r.status = ORV_TRY(row.get<std::string>("status"));
  r.processing_status = ORV_TRY(row.get<std::optional<Json>>("processing_status"));
  r.birth_registration = ORV_TRY(row.get<std::optional<Json>>("birth_registration"));
  r.user_id = ORV_TRY(row.get<std::optional<std::int64_t>>("user_id"));
  r.job_id = ORV_TRY(row.get<std::optional<std::int32_t>>("job_id"));
  // Read as a string because kSelectVideo casts created_at and registration_time to text.
  r.created_at = ORV_TRY(row.get<std::string>("created_at"));
  r.registration_time = ORV_TRY(row.get<std::optional<std::string>>("registration_time"));
  r.total_frames = ORV_TRY(row.get<std::optional<std::int64_t>>("total_frames"));
  r.parent_uuid = ORV_TRY(row.get<std::optional<std::string>>("parent_uuid"));
  r.proxy_path = ORV_TRY(row.get<std::optional<std::string>>("proxy_path"));
  r.audio_track = ORV_TRY(row.get<std::optional<std::string>>("audio_track"));
  return r;
}

VideoRecord VideoRecord::from_row(VideoRow row) {
  VideoRecord v;
  v.id = row.id;
  v.file_uuid = std::move(row.file_uuid);
  v.file_path = std::move(row.file_path);
  v.file_name = std::move(row.file_name);
  v.file_type = std::move(row.file_type);
  v.duration = row.duration;
  // A NULL width, height or fps becomes 0, and a NULL flag below becomes false.
  v.width = row.width.value_or(0);
  v.height = row.height.value_or(0);
  v.fps = row.fps.value_or(0.0);
  v.probe_json = std::move(row.probe_json);
  v.fs_video = row.fs_video.value_or(false);
  v.fs_json = row.fs_json.value_or(false);
  v.psql_chunk = row.psql_chunk.value_or(false);
  v.pobject_chunk = row.pobject_chunk.value_or(false);
  v.mobject_chunk = row.mobject_chunk.value_or(false);
  v.pvector_chunk = row.pvector_chunk.value_or(false);
  v.qvector_chunk = row.qvector_chunk.value_or(false);
  // A status text outside the known set, such as "Completed", falls back to kPending instead of
  // failing.
  v.status = VideoStatus::from_db_str(row.status).value_or(VideoStatus::kPending);
  v.processing_status = std::move(row.processing_status);
  v.birth_registration = std::move(row.birth_registration);
  // user_id and job_id stay optional, so a NULL stays distinguishable from zero.
  v.user_id = row.user_id;
  v.job_id = row.job_id;
  v.created_at = std::move(row.created_at);
  v.registration_time = std::move(row.registration_time);
  v.total_frames = row.total_frames.value_or(0);
  v.parent_uuid = std::move(row.parent_uuid);
  v.proxy_path = std::move(row.proxy_path);
  v.audio_track = std::move(row.audio_track);
  return v;
}

}  // namespace orvantis::db
