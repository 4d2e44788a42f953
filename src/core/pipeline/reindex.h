// The reindex pipeline step: pushes every vector that PostgreSQL holds for a
// video's chunks, whatever their type, to Qdrant again, overwriting the points
// that vectorize wrote. It asks the embedding server for nothing and writes
// nothing to PostgreSQL.
//
// The step fails only before the first upsert: when the store cannot be
// opened, or when the selection fails or a selected row has a NULL or a column
// of another type (the PostgreSQL layer's error, unchanged). A stored vector
// that does not read as a JSON array of numbers ("Failed to parse embedding
// for {chunk_id}: {message}") or a failed upsert ("Qdrant upsert failed for
// {chunk_id}: {message}", outermost message alone) is reported on standard
// error and skipped. Progress goes to standard output. Chunks are handled one
// at a time on the calling thread.
#pragma once

#include <string>

#include "core/db/postgres_db.h"
#include "core/db/qdrant_db.h"
#include "core/error.h"

namespace orvantis::pipeline {

// The selection, {} standing for the chunk table's name.
inline constexpr const char* kSelectEmbedded =
    "SELECT chunk_id, chunk_type, text_content, start_frame, end_frame, start_time, end_time, content::text, "
    "embedding::text FROM {} WHERE file_uuid = $1 AND embedding IS NOT NULL ORDER BY id";

// One run with objects of its own: a store with its own pool on DATABASE_URL
// and a Qdrant client from the environment, dropped on return.
Status reindex_embeddings(const std::string& file_uuid);

// The run over given clients. Prints "No chunks with embeddings to reindex for
// {file_uuid}" when nothing is selected; else "Reindexed {done}/{total} chunks
// for {file_uuid}" at every 50th upserted chunk and "Reindex complete:
// {done}/{total} embeddings pushed to Qdrant for {file_uuid}" at the end. A
// chunk with an empty text gets a payload without `text`.
Status reindex_embeddings(const db::PostgresDb& db, const db::QdrantDb& qdrant, const std::string& file_uuid);

}  // namespace orvantis::pipeline
