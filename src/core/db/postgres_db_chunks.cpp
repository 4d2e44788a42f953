// Chunk inserts and vector writes of the PostgreSQL store.
#include <fmt/format.h>

#include <string>

#include "core/db/postgres_db.h"
#include "core/db/schema.h"
#include "core/number_text.h"

namespace orvantis::db {

namespace {

// The `{}` takes the schema-qualified table name. ON CONFLICT DO NOTHING turns a clash on any
// unique constraint into a no-op, so storing the same chunk again succeeds and leaves the stored
// row as it was.
constexpr const char* kInsertChunk =
    "INSERT INTO {} (file_uuid, chunk_id, chunk_type, start_frame, end_frame, start_time, "
    "end_time, text_content, content, fps) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) "
    "ON CONFLICT DO NOTHING";
constexpr const char* kUpdateVector =
    "UPDATE {} SET embedding = $1::vector WHERE chunk_id = $2 AND file_uuid = $3";

// The values follow $1..$10 of kInsertChunk. The times are frames divided by fps, so start_frame
// 90 at 30 fps gives a start_time of 3.0 seconds.
std::vector<pg::Param> chunk_params(const chunk::Chunk& c) {
  return {
      pg::Param::text(c.file_uuid),
      pg::Param::text(c.chunk_id),
      pg::Param::text(c.chunk_type.as_str()),
      pg::Param::int8(c.start_frame),
      pg::Param::int8(c.end_frame),
      pg::Param::float8(static_cast<double>(c.start_frame) / c.fps),
      pg::Param::float8(static_cast<double>(c.end_frame) / c.fps),
      pg::Param::optional(c.text_content, pg::Param::text, pg::oid::kText),
      pg::Param::jsonb(c.content),
      pg::Param::float8(c.fps),
  };
}

}  // namespace

// Writes the array in the text form that the `$1::vector` cast of kUpdateVector parses.
std::string vector_text(const std::vector<float>& vector) {
  std::string out;
  append_float_array(out, vector, FloatArrayForm::kJson);
  return out;
}

Status PostgresDb::store_chunk(const chunk::Chunk& chunk) const {
  ORV_TRY(pool_->execute(fmt::format(kInsertChunk, schema::table_name("chunk")),
                         chunk_params(chunk)));
  return {};
}

// Runs the same insert as store_chunk, but inside the caller's transaction, so the row commits or
// rolls back with it.
Status PostgresDb::store_chunk_in_tx(const chunk::Chunk& chunk, pg::Transaction& tx) const {
  ORV_TRY(tx.execute(fmt::format(kInsertChunk, schema::table_name("chunk")), chunk_params(chunk)));
  return {};
}

// Only the row that matches both chunk_id and file_uuid gets the embedding. The count of updated
// rows is not checked, so a missing chunk still returns success.
Status PostgresDb::store_vector(const std::string& chunk_id, const std::vector<float>& vector,
                                const std::string& file_uuid) const {
  ORV_TRY(pool_->execute(fmt::format(kUpdateVector, schema::table_name("chunk")),
                         {pg::Param::text(vector_text(vector)), pg::Param::text(chunk_id),
                          pg::Param::text(file_uuid)}));
  return {};
}

}  // namespace orvantis::db
