/*
 * Pushes a video's stored embeddings to Qdrant again. The one-argument overload opens its own
 * store and Qdrant client and passes them to the other overload. That overload selects the rows,
 * parses each embedding text into floats and upserts it with the payload from take_payload,
 * logging and skipping any chunk that fails.
 */
#include "core/pipeline/reindex.h"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "core/config.h"
#include "core/db/schema.h"
#include "core/json/record_reader.h"
#include "core/log.h"
#include "core/pipeline/vector_chunk.h"

namespace orvantis::pipeline {

Status reindex_embeddings(const std::string& file_uuid) {
  const db::PostgresDb db = ORV_TRY(db::PostgresDb::open(config::database_url()));
  const db::QdrantDb qdrant = db::QdrantDb::from_env();
  return reindex_embeddings(db, qdrant, file_uuid);
}

Status reindex_embeddings(const db::PostgresDb& db, const db::QdrantDb& qdrant, const std::string& file_uuid) {
  // The rows in selected back each chunk's embedding view, so chunks is bound by reference and
  // selected must live until the loop ends.
  VectorChunks selected = ORV_TRY(select_vector_chunks(
      db, fmt::format(kSelectEmbedded, db::schema::table_name("chunk")), file_uuid, /*with_embedding=*/true));
  std::vector<VectorChunk>& chunks = selected.chunks;
  if (chunks.empty()) {
    log::print_out(fmt::format("No chunks with embeddings to reindex for {}", file_uuid));
    return {};
  }

  const std::uint64_t total = chunks.size();
  std::uint64_t done = 0;
  for (VectorChunk& c : chunks) {
    Result<std::vector<float>> vector = json::read_text<std::vector<float>>(c.embedding);
    if (!vector.ok()) {
      log::print_err(fmt::format("Failed to parse embedding for {}: {}", c.chunk_id, vector.error().message()));
      continue;
    }
    // take_payload moves out the type and text but copies the chunk_id, so the id is still there
    // for the error message.
    if (Status upserted = qdrant.upsert_vector(c.chunk_id, *vector, take_payload(file_uuid, c)); !upserted.ok()) {
      log::print_err(fmt::format("Qdrant upsert failed for {}: {}", c.chunk_id, upserted.error().message()));
      continue;
    }
    if (++done % 50 == 0) log::print_out(fmt::format("Reindexed {}/{} chunks for {}", done, total, file_uuid));
  }
  log::print_out(
      fmt::format("Reindex complete: {}/{} embeddings pushed to Qdrant for {}", done, total, file_uuid));
  return {};
}

}  // namespace orvantis::pipeline
