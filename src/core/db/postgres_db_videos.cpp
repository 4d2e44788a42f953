// Video lookups of the PostgreSQL store, through its cache.
#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "core/db/postgres_db.h"
#include "core/db/schema.h"

namespace orvantis::db {

namespace {
constexpr const char* kSelectVideo =
    "SELECT id, file_uuid, file_path, file_name, file_type, duration, width, height, fps, "
    "probe_json, fs_video, fs_json, psql_chunk, pobject_chunk, mobject_chunk, pvector_chunk, "
    "qvector_chunk, status, processing_status, birth_registration, user_id, job_id, "
    "created_at::text AS created_at, registration_time::text AS registration_time, "
    "total_frames, parent_uuid, proxy_path, audio_track FROM {} WHERE file_uuid = $1";
}  // namespace

// A read-through cache. A hit under the shared lock returns a copy of the cached record without
// querying. On a miss, the row is queried, decoded and cached under the exclusive lock.
Result<std::optional<VideoRecord>> PostgresDb::get_video_by_uuid(
    const std::string& file_uuid) const {
  {
    std::shared_lock lock(cache_->mu);
    const auto it = cache_->data.videos_cache.find(file_uuid);
    if (it != cache_->data.videos_cache.end()) return std::optional<VideoRecord>(it->second);
  }

  const pg::Rows rows = ORV_TRY(pool_->execute(
      fmt::format(kSelectVideo, schema::table_name("videos")), {pg::Param::text(file_uuid)}));
  // An unknown uuid gives an empty optional and caches nothing, so the next call queries again.
  if (rows.empty()) return std::optional<VideoRecord>();

  VideoRow row = ORV_TRY(VideoRow::decode(rows[0]));
  VideoRecord record = VideoRecord::from_row(std::move(row));
  {
    // Two threads that miss at the same time both query, and insert_or_assign keeps whichever
    // record is written last.
    std::unique_lock lock(cache_->mu);
    cache_->data.videos_cache.insert_or_assign(record.file_uuid, record);
  }
  return std::optional<VideoRecord>(std::move(record));
}

}  // namespace orvantis::db
