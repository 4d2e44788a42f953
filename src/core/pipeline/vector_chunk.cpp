/*
 * Turns the rows of a chunk selection into VectorChunks, reading the columns in a fixed order, and
 * builds Qdrant payloads from them. The rows are returned with the chunks because the embedding
 * views point into them.
 */
#include "core/pipeline/vector_chunk.h"

#include <optional>
#include <utility>

#include "core/db/pg/row_reader.h"

namespace orvantis::pipeline {

Result<VectorChunks> select_vector_chunks(const db::PostgresDb& db, const std::string& sql,
                                          const std::string& file_uuid, bool with_embedding) {
  VectorChunks out{ORV_TRY(db.pool()->execute(sql, {pg::Param::text(file_uuid)})), {}};
  out.chunks.reserve(static_cast<std::size_t>(out.rows.size()));
  // The reads must follow the statement's column order; content is read and dropped so that the
  // embedding, when asked for, is the ninth column.
  for (const pg::Row row : out.rows) {
    pg::RowReader r(row);
    VectorChunk c;
    c.chunk_id = r.next<std::string>();
    c.chunk_type = r.next<std::string>();
    c.text = r.next<std::string>();
    c.start_frame = r.next<std::int64_t>();
    c.end_frame = r.next<std::int64_t>();
    c.start_time = r.next<double>();
    c.end_time = r.next<double>();
    (void)r.next<std::string_view>();  // content
    if (with_embedding) c.embedding = r.next<std::string_view>();
    // Checked once per row after all its reads: a NULL or a wrong type anywhere fails the whole
    // call, and the chunks read so far are dropped.
    ORV_TRY(r.status());
    out.chunks.push_back(std::move(c));
  }
  return out;
}

db::VectorPayload take_payload(const std::string& file_uuid, VectorChunk& chunk) {
  return db::VectorPayload{
      .file_uuid = file_uuid,
      .chunk_id = chunk.chunk_id,
      .chunk_type = std::move(chunk.chunk_type),
      .start_frame = chunk.start_frame,
      .end_frame = chunk.end_frame,
      .start_time = chunk.start_time,
      .end_time = chunk.end_time,
      .text = chunk.text.empty() ? std::nullopt : std::optional<std::string>(std::move(chunk.text)),
  };
}

}  // namespace orvantis::pipeline
