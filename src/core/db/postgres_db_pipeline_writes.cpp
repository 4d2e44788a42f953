// Status, pre-chunk and speaker-detection writes of the PostgreSQL store: one
// statement per row on the pool, no transaction, stopping at the first error.
#include <fmt/format.h>

#include "core/db/postgres_db.h"
#include "core/db/schema.h"

namespace orvantis::db {

namespace {
constexpr const char* kUpdateJobStatus = "UPDATE {} SET status = $1 WHERE id = $2";
// Also sets updated_at to the server's current time.
constexpr const char* kUpdateVideoStatus =
    "UPDATE {} SET status = $1, updated_at = CURRENT_TIMESTAMP WHERE file_uuid = $2";
constexpr const char* kDeletePreChunks =
    "DELETE FROM {} WHERE file_uuid = $1 AND processor_type = $2";
// chunk_type is always the literal 'raw'. Unlike the speaker insert, this has no ON CONFLICT
// clause, so a constraint violation fails the call at that row.
constexpr const char* kInsertRawPreChunk =
    "INSERT INTO {} (file_uuid, processor_type, chunk_type, start_frame, start_time, data, "
    "text_content) VALUES ($1, $2, 'raw', $3, $4, $5, $6)";
constexpr const char* kInsertSpeakerDetection =
    "INSERT INTO {} (file_uuid, speaker_id, start_time, end_time, text_content, chunk_id, "
    "confidence) VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING";
}  // namespace

Status PostgresDb::update_job_status(std::int32_t job_id, MonitorJobStatus status) const {
  ORV_TRY(pool_->execute(fmt::format(kUpdateJobStatus, schema::table_name("monitor_jobs")),
                         {pg::Param::text(status.as_str()), pg::Param::int4(job_id)}));
  return {};
}

Status PostgresDb::update_video_status(const std::string& file_uuid, VideoStatus status) const {
  ORV_TRY(pool_->execute(fmt::format(kUpdateVideoStatus, schema::table_name("videos")),
                         {pg::Param::text(status.as_str()), pg::Param::text(file_uuid)}));
  return {};
}

Status PostgresDb::delete_pre_chunks_by_processor(const std::string& file_uuid,
                                                  const std::string& processor_type) const {
  ORV_TRY(pool_->execute(fmt::format(kDeletePreChunks, schema::table_name("pre_chunks")),
                         {pg::Param::text(file_uuid), pg::Param::text(processor_type)}));
  return {};
}

// Replaces every pre-chunk of (file_uuid, processor_type): the old rows are deleted first, then
// each item is inserted. There is no transaction around these steps. If an insert fails, the old
// rows are already gone and only the items before the failing one are stored.
Status PostgresDb::store_raw_pre_chunks_batch(const std::string& file_uuid,
                                              const std::string& processor_type,
                                              const std::vector<RawPreChunkItem>& items) const {
  const std::string sql = fmt::format(kInsertRawPreChunk, schema::table_name("pre_chunks"));
  ORV_TRY(delete_pre_chunks_by_processor(file_uuid, processor_type));
  // An empty list still clears the existing rows, and no connection is acquired.
  if (items.empty()) return {};
  // The inserts share one connection so that the pool's test before use costs
  // one round trip per batch, not one per row; each still commits on its own.
  pg::PooledConnection conn = ORV_TRY(pool_->acquire());
  for (const RawPreChunkItem& item : items) {
    ORV_TRY(conn->execute(
        sql, {pg::Param::text(file_uuid), pg::Param::text(processor_type),
              pg::Param::int8(item.start_frame),
              pg::Param::optional(item.start_time, pg::Param::float8, pg::oid::kFloat8),
              pg::Param::jsonb(item.data),
              pg::Param::optional(item.text_content, pg::Param::text, pg::oid::kText)}));
  }
  return {};
}

// Adds rows without deleting earlier ones. Rows that clash with a unique constraint are skipped by
// ON CONFLICT DO NOTHING, and the loop keeps going.
Status PostgresDb::store_speaker_detections_batch(
    const std::string& file_uuid, const std::vector<SpeakerDetectionItem>& items) const {
  const std::string sql =
      fmt::format(kInsertSpeakerDetection, schema::table_name("speaker_detections"));
  // Returns before a connection is acquired, so an empty batch costs no round trip.
  if (items.empty()) return {};
  pg::PooledConnection conn = ORV_TRY(pool_->acquire());  // one per batch, as above
  for (const SpeakerDetectionItem& item : items) {
    ORV_TRY(conn->execute(
        sql, {pg::Param::text(file_uuid), pg::Param::text(item.speaker_id),
              pg::Param::float8(item.start_time), pg::Param::float8(item.end_time),
              pg::Param::text(item.text),
              pg::Param::optional(item.chunk_id, pg::Param::text, pg::oid::kText),
              pg::Param::float4(item.confidence)}));
  }
  return {};
}

}  // namespace orvantis::db
