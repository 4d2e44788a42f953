// The vectorize pipeline step: gives every `sentence` chunk of a video that
// has text and no embedding yet a vector from the embedding server, stores it
// in the chunk's `embedding` column and upserts it into Qdrant.
//
// The step fails only before the first chunk: when the store cannot be opened,
// or when the selection fails or a selected row has a NULL or a column of
// another type (the PostgreSQL layer's error, unchanged). A chunk whose
// embedding, PostgreSQL update or Qdrant upsert fails is reported on standard
// error ("Embedding failed for {chunk_id}: {message}", "PG store failed for
// ...", "Qdrant upsert failed for ...", outermost message alone) and skipped;
// a chunk whose update failed is not upserted. A later run selects exactly the
// chunks still without an embedding. Progress goes to standard output. Chunks
// are handled one at a time on the calling thread.
#pragma once

#include <string>

#include "core/db/postgres_db.h"
#include "core/db/qdrant_db.h"
#include "core/embedding/varel_embed.h"
#include "core/error.h"

namespace orvantis::pipeline {

inline constexpr const char* kEmbeddingModel = "embeddinggemma-300m";
inline constexpr const char* kDocumentPrefix = "search_document: ";

// The selection, {} standing for the chunk table's name. It guarantees a
// non-empty text and the type "sentence", which the payload then carries.
inline constexpr const char* kSelectChunks =
    "SELECT chunk_id, chunk_type, text_content, start_frame, end_frame, start_time, end_time, content::text "
    "FROM {} WHERE file_uuid = $1 AND chunk_type = 'sentence' AND embedding IS NULL "
    "AND (text_content IS NOT NULL AND text_content != '') ORDER BY id";

// One run with objects of its own: a store with its own pool on DATABASE_URL,
// a Qdrant client and an Embedder for kEmbeddingModel, all from the
// environment and dropped on return.
Status vectorize_chunks(const std::string& file_uuid);

// The run over given clients. Prints "No sentence chunks to vectorize for
// {file_uuid}" when nothing is selected; else "Vectorized {done}/{total}
// chunks for {file_uuid}" at every 50th chunk that reached both stores and
// "Vectorization complete: {done}/{total} vectors for {file_uuid}" at the end.
Status vectorize_chunks(const db::PostgresDb& db, const db::QdrantDb& qdrant,
                        const embedding::Embedder& embedder, const std::string& file_uuid);

}  // namespace orvantis::pipeline
