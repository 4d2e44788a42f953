/*
 * Gives sentence chunks vectors: each selected chunk's text is embedded with the document prefix,
 * written to PostgreSQL and then upserted to Qdrant. The one-argument overload builds its own
 * store, Qdrant client and embedder and passes them to the four-argument one. A failure at any
 * stage moves on to the next chunk.
 */
#include "core/pipeline/vectorize.h"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "core/config.h"
#include "core/db/schema.h"
#include "core/log.h"
#include "core/pipeline/vector_chunk.h"

namespace orvantis::pipeline {

Status vectorize_chunks(const std::string& file_uuid) {
  const db::PostgresDb db = ORV_TRY(db::PostgresDb::open(config::database_url()));
  const db::QdrantDb qdrant = db::QdrantDb::from_env();
  const embedding::Embedder embedder = embedding::Embedder::from_env(kEmbeddingModel);
  return vectorize_chunks(db, qdrant, embedder, file_uuid);
}

Status vectorize_chunks(const db::PostgresDb& db, const db::QdrantDb& qdrant,
                        const embedding::Embedder& embedder, const std::string& file_uuid) {
  // The statement selects no embedding column, so none is read.
  VectorChunks selected = ORV_TRY(select_vector_chunks(
      db, fmt::format(kSelectChunks, db::schema::table_name("chunk")), file_uuid, /*with_embedding=*/false));
  std::vector<VectorChunk>& chunks = selected.chunks;
  if (chunks.empty()) {
    log::print_out(fmt::format("No sentence chunks to vectorize for {}", file_uuid));
    return {};
  }

  const std::uint64_t total = chunks.size();
  std::uint64_t done = 0;
  for (VectorChunk& c : chunks) {
    Result<std::vector<float>> vector = embedder.embed_with_prefix(c.text, kDocumentPrefix);
    if (!vector.ok()) {
      log::print_err(fmt::format("Embedding failed for {}: {}", c.chunk_id, vector.error().message()));
      continue;
    }
    if (Status stored = db.store_vector(c.chunk_id, *vector, file_uuid); !stored.ok()) {
      log::print_err(fmt::format("PG store failed for {}: {}", c.chunk_id, stored.error().message()));
      continue;
    }
    // A chunk that fails only here already has its embedding stored, so a later vectorize run
    // skips it; reindex can push it from the stored text.
    if (Status upserted = qdrant.upsert_vector(c.chunk_id, *vector, take_payload(file_uuid, c)); !upserted.ok()) {
      log::print_err(fmt::format("Qdrant upsert failed for {}: {}", c.chunk_id, upserted.error().message()));
      continue;
    }
    // For example, 100 chunks with one failed embedding print 50/100 and finish with 99/100.
    if (++done % 50 == 0) log::print_out(fmt::format("Vectorized {}/{} chunks for {}", done, total, file_uuid));
  }
  log::print_out(fmt::format("Vectorization complete: {}/{} vectors for {}", done, total, file_uuid));
  return {};
}

}  // namespace orvantis::pipeline
