#include "core/pipeline/vectorize.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/db/pg/row_reader.h"
#include "core/db/schema.h"
#include "core/log.h"

namespace orvantis::pipeline {
namespace {

constexpr const char* kSelectChunks =
    "SELECT chunk_id, chunk_type, text_content, start_frame, end_frame, start_time, end_time, content::text "
    "FROM {} WHERE file_uuid = $1 AND chunk_type = 'sentence' AND embedding IS NULL "
    "AND (text_content IS NOT NULL AND text_content != '') ORDER BY id";

// One selected chunk; every column must be present (a NULL fails the read).
struct SentenceRow {
  std::string chunk_id;
  std::string text;
  std::int64_t start_frame = 0;
  std::int64_t end_frame = 0;
  double start_time = 0.0;
  double end_time = 0.0;
};

Result<std::vector<SentenceRow>> select_chunks(const db::PostgresDb& db, const std::string& file_uuid) {
  const pg::Rows rows = ORV_TRY(db.pool()->execute(fmt::format(kSelectChunks, db::schema::table_name("chunk")),
                                                   {pg::Param::text(file_uuid)}));
  std::vector<SentenceRow> out;
  out.reserve(static_cast<std::size_t>(rows.size()));
  for (const pg::Row row : rows) {
    pg::RowReader r(row);
    SentenceRow c;
    c.chunk_id = r.next<std::string>();
    (void)r.next<std::string>();  // chunk_type: always "sentence" here
    c.text = r.next<std::string>();
    c.start_frame = r.next<std::int64_t>();
    c.end_frame = r.next<std::int64_t>();
    c.start_time = r.next<double>();
    c.end_time = r.next<double>();
    (void)r.next<std::string>();  // content: read only to refuse a NULL
    ORV_TRY(r.status());
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

Status vectorize_chunks(const std::string& file_uuid) {
  const db::PostgresDb db = ORV_TRY(db::PostgresDb::open(config::database_url()));
  const db::QdrantDb qdrant = db::QdrantDb::from_env();
  const embedding::Embedder embedder = embedding::Embedder::from_env(kEmbeddingModel);
  return vectorize_chunks(db, qdrant, embedder, file_uuid);
}

Status vectorize_chunks(const db::PostgresDb& db, const db::QdrantDb& qdrant,
                        const embedding::Embedder& embedder, const std::string& file_uuid) {
  const std::vector<SentenceRow> chunks = ORV_TRY(select_chunks(db, file_uuid));
  if (chunks.empty()) {
    log::print_out(fmt::format("No sentence chunks to vectorize for {}", file_uuid));
    return {};
  }

  const std::uint64_t total = chunks.size();
  std::uint64_t done = 0;
  for (const SentenceRow& c : chunks) {
    if (c.text.empty()) continue;
    Result<std::vector<float>> vector = embedder.embed_with_prefix(c.text, kDocumentPrefix);
    if (!vector.ok()) {
      log::print_err(fmt::format("Embedding failed for {}: {}", c.chunk_id, vector.error().message()));
      continue;
    }
    if (Status stored = db.store_vector(c.chunk_id, *vector, file_uuid); !stored.ok()) {
      log::print_err(fmt::format("PG store failed for {}: {}", c.chunk_id, stored.error().message()));
      continue;
    }
    db::VectorPayload payload{.file_uuid = file_uuid,
                              .chunk_id = c.chunk_id,
                              .chunk_type = "sentence",
                              .start_frame = c.start_frame,
                              .end_frame = c.end_frame,
                              .start_time = c.start_time,
                              .end_time = c.end_time,
                              .text = c.text};
    if (Status upserted = qdrant.upsert_vector(c.chunk_id, *vector, std::move(payload)); !upserted.ok()) {
      log::print_err(fmt::format("Qdrant upsert failed for {}: {}", c.chunk_id, upserted.error().message()));
      continue;
    }
    if (++done % 50 == 0) log::print_out(fmt::format("Vectorized {}/{} chunks for {}", done, total, file_uuid));
  }
  log::print_out(fmt::format("Vectorization complete: {}/{} vectors for {}", done, total, file_uuid));
  return {};
}

}  // namespace orvantis::pipeline
