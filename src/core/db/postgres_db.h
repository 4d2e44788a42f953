// The PostgreSQL store of the pipeline steps: a shared connection pool plus a
// cache of video records. Copies share the pool and the cache; every method may
// be called from several threads at once (the cache sits behind a read-write
// lock that is never held across database I/O).
//
// Every method returns the PostgreSQL layer's error unchanged, adding no
// context of its own; callers add theirs. Tables are named through
// `db::schema::table_name` on each call. Writes run one statement at a time on
// the pool (except `store_chunk_in_tx`): a failure leaves the statements before
// it in effect.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/chunk/types.h"
#include "core/db/pg/pool.h"
#include "core/db/pg/transaction.h"
#include "core/db/status.h"
#include "core/db/video_record.h"
#include "core/error.h"

namespace orvantis::db {

// The store's cache. Entries are only ever added (by a lookup that found its
// row) and live as long as the store; nothing evicts or updates them.
struct PostgresCache {
  std::unordered_map<std::string, VideoRecord> videos_cache;
  std::unordered_map<std::string, std::vector<chunk::Chunk>> chunks_cache;  // unused by the worker
};

// One raw pre-chunk row of a processor (`pre_chunks`, chunk type 'raw').
struct RawPreChunkItem {
  std::int64_t start_frame = 0;
  std::optional<double> start_time;  // NULL when absent
  nlohmann::ordered_json data;
  std::optional<std::string> text_content;  // NULL when absent
};

// One `speaker_detections` row.
struct SpeakerDetectionItem {
  std::string speaker_id;
  double start_time = 0.0;
  double end_time = 0.0;
  std::string text;                     // column text_content
  std::optional<std::string> chunk_id;  // NULL when absent
  float confidence = 0.0f;
};

// Pool sizing of `PostgresDb::open`, read from the environment:
// DB_MAX_CONNECTIONS (default 30; 0 also gives 30) and DB_ACQUIRE_TIMEOUT in
// seconds (default 60). Values that are not plain unsigned decimals (one
// leading "+" allowed) within their width give the default.
struct PoolSettings {
  std::uint32_t max_connections = 30;
  std::uint64_t acquire_timeout_secs = 60;
};
PoolSettings pool_settings_from_env();

// The schema as one SQL identifier for the search-path and schema-creation
// statements: an already double-quoted identifier is kept; anything else is
// folded to lower case (ASCII, as the server folds unquoted names) and quoted,
// so a name can never add statements or further search-path entries.
std::string schema_identifier(std::string_view schema);

// The text of `vector` as a compact JSON array of shortest round-trip 32-bit
// floats ("[0.5,-1.0,2.25]", "[]", "1e20"); a non-finite element is "null".
std::string vector_text(const std::vector<float>& vector);

class PostgresDb {
 public:
  // Opens a pool of its own on `database_url`, sized by `pool_settings_from_env`.
  // Each new connection first sets its search path to the configured schema
  // followed by public (a connection whose set-up fails is dropped); a schema
  // other than exactly "public" is created when missing. Fails, before any
  // connection is made, with the error of `schema::check_schema` for a schema
  // that the statements cannot name; otherwise with the client's error (bad
  // URL, refused connection, time-out, failed CREATE SCHEMA). The pool closes
  // when the last copy of this store (and of its `pool()` handle) is gone.
  static Result<PostgresDb> open(const std::string& database_url);

  // A store over an existing pool, with an empty cache. Runs nothing.
  static PostgresDb from_pool(std::shared_ptr<pg::Pool> pool);

  // The pool handle, e.g. for `pg::Transaction::begin(db.pool())`.
  const std::shared_ptr<pg::Pool>& pool() const { return pool_; }

  // The `videos` row of `file_uuid`, or no value when there is none. A found
  // record is cached and later lookups of the same file_uuid on this store
  // return the cached copy without a query; a miss is not cached. Fails when the
  // statement fails or the row does not decode (see VideoRow); nothing is cached.
  Result<std::optional<VideoRecord>> get_video_by_uuid(const std::string& file_uuid) const;

  // Inserts one chunk on the pool ("ON CONFLICT DO NOTHING": a conflicting row
  // is skipped and the call succeeds). Times are the frames divided by fps in
  // IEEE double precision (fps 0 gives NaN or infinities, stored as such).
  Status store_chunk(const chunk::Chunk& chunk) const;
  // The same insert on the caller's open transaction. Never commits or rolls
  // back; after a failure the caller must roll back.
  Status store_chunk_in_tx(const chunk::Chunk& chunk, pg::Transaction& tx) const;
  // Writes `vector` (as `vector_text`, cast to the vector type) into the
  // embedding of the chunk row (chunk_id, file_uuid). A row that does not exist
  // is no failure; the server refuses a vector with a non-finite element.
  Status store_vector(const std::string& chunk_id, const std::vector<float>& vector,
                      const std::string& file_uuid) const;

  // Sets `monitor_jobs.status` of row `job_id`; no such row is no failure.
  Status update_job_status(std::int32_t job_id, MonitorJobStatus status) const;
  // Sets `videos.status` and `updated_at` (the server's CURRENT_TIMESTAMP) of
  // `file_uuid`; no such row is no failure. The cache is left as it is.
  Status update_video_status(const std::string& file_uuid, VideoStatus status) const;
  // Deletes the video's `pre_chunks` rows of one processor type.
  Status delete_pre_chunks_by_processor(const std::string& file_uuid,
                                        const std::string& processor_type) const;
  // Deletes the video's rows of `processor_type`, then inserts one 'raw' row per
  // item in list order, without a transaction. Stops at the first failure and
  // returns it: rows deleted and inserted before it stay so.
  Status store_raw_pre_chunks_batch(const std::string& file_uuid, const std::string& processor_type,
                                    const std::vector<RawPreChunkItem>& items) const;
  // Inserts one row per item in list order ("ON CONFLICT DO NOTHING"). Stops at
  // the first failure and returns it; rows inserted before it stay.
  Status store_speaker_detections_batch(const std::string& file_uuid,
                                        const std::vector<SpeakerDetectionItem>& items) const;

 private:
  struct LockedCache {
    mutable std::shared_mutex mu;
    PostgresCache data;
  };
  PostgresDb(std::shared_ptr<pg::Pool> pool, std::shared_ptr<LockedCache> cache)
      : pool_(std::move(pool)), cache_(std::move(cache)) {}

  std::shared_ptr<pg::Pool> pool_;
  std::shared_ptr<LockedCache> cache_;
};

}  // namespace orvantis::db
