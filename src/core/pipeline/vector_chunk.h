// The chunk rows that the vector steps (vectorize, reindex) select, and the
// Qdrant payload of their points.
//
// Reading fails with the PostgreSQL layer's error unchanged when the statement
// fails or any row has a NULL or a column of another type; no row is handed
// out then. Pure functions apart from the one statement; safe from any thread
// with its own store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pg/rows.h"
#include "core/db/postgres_db.h"
#include "core/db/qdrant_db.h"
#include "core/error.h"

namespace orvantis::pipeline {

struct VectorChunk {
  std::string chunk_id;
  std::string chunk_type;
  std::string text;  // text_content
  std::int64_t start_frame = 0;
  std::int64_t end_frame = 0;
  double start_time = 0.0;
  double end_time = 0.0;
  // The stored vector's text ("[0.1,0.2]"), a view into the selected rows;
  // read only when asked for.
  std::string_view embedding;
};

// The selected rows and the chunks read from them, whose `embedding` views
// point into `rows` (the texts are not copied).
struct VectorChunks {
  pg::Rows rows;
  std::vector<VectorChunk> chunks;
};

// Runs `sql` with `file_uuid` as $1 on the store's pool and reads every row,
// all of them before returning. The columns, by position: chunk_id,
// chunk_type, text_content, start_frame, end_frame, start_time, end_time,
// content::text (read only to refuse a NULL), then embedding::text when
// `with_embedding`.
Result<VectorChunks> select_vector_chunks(const db::PostgresDb& db, const std::string& sql,
                                          const std::string& file_uuid, bool with_embedding);

// The point payload of a chunk of `file_uuid`: its id, type, frames and times,
// and its text unless that is empty. Moves the chunk's type and text out.
db::VectorPayload take_payload(const std::string& file_uuid, VectorChunk& chunk);

}  // namespace orvantis::pipeline
