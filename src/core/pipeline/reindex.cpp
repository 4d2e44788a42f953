#include "core/pipeline/reindex.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/db/pg/row_reader.h"
#include "core/db/schema.h"
#include "core/json/record_reader.h"
#include "core/log.h"

namespace orvantis::pipeline {
namespace {

constexpr const char* kSelectEmbedded =
    "SELECT chunk_id, chunk_type, text_content, start_frame, end_frame, start_time, end_time, content::text, "
    "embedding::text FROM {} WHERE file_uuid = $1 AND embedding IS NOT NULL ORDER BY id";

// One selected chunk; every column must be present (a NULL fails the read).
struct EmbeddedRow {
  std::string chunk_id;
  std::string chunk_type;
  std::string text;
  std::int64_t start_frame = 0;
  std::int64_t end_frame = 0;
  double start_time = 0.0;
  double end_time = 0.0;
  std::string embedding;  // the column's text form, e.g. "[0.1,0.2]"
};

Result<std::vector<EmbeddedRow>> select_embedded(const db::PostgresDb& db, const std::string& file_uuid) {
  const pg::Rows rows = ORV_TRY(db.pool()->execute(fmt::format(kSelectEmbedded, db::schema::table_name("chunk")),
                                                   {pg::Param::text(file_uuid)}));
  std::vector<EmbeddedRow> out;
  out.reserve(static_cast<std::size_t>(rows.size()));
  for (const pg::Row row : rows) {
    pg::RowReader r(row);
    EmbeddedRow c;
    c.chunk_id = r.next<std::string>();
    c.chunk_type = r.next<std::string>();
    c.text = r.next<std::string>();
    c.start_frame = r.next<std::int64_t>();
    c.end_frame = r.next<std::int64_t>();
    c.start_time = r.next<double>();
    c.end_time = r.next<double>();
    (void)r.next<std::string>();  // content: read only to refuse a NULL
    c.embedding = r.next<std::string>();
    ORV_TRY(r.status());
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

Status reindex_embeddings(const std::string& file_uuid) {
  const db::PostgresDb db = ORV_TRY(db::PostgresDb::open(config::database_url()));
  const db::QdrantDb qdrant = db::QdrantDb::from_env();
  return reindex_embeddings(db, qdrant, file_uuid);
}

Status reindex_embeddings(const db::PostgresDb& db, const db::QdrantDb& qdrant, const std::string& file_uuid) {
  std::vector<EmbeddedRow> chunks = ORV_TRY(select_embedded(db, file_uuid));
  if (chunks.empty()) {
    log::print_out(fmt::format("No chunks with embeddings to reindex for {}", file_uuid));
    return {};
  }

  const std::uint64_t total = chunks.size();
  std::uint64_t done = 0;
  for (EmbeddedRow& c : chunks) {
    Result<std::vector<float>> vector = json::read_text<std::vector<float>>(c.embedding);
    // The text is not needed any more: give its memory back as the run goes.
    std::string().swap(c.embedding);
    if (!vector.ok()) {
      log::print_err(fmt::format("Failed to parse embedding for {}: {}", c.chunk_id, vector.error().message()));
      continue;
    }
    db::VectorPayload payload{.file_uuid = file_uuid,
                              .chunk_id = c.chunk_id,
                              .chunk_type = std::move(c.chunk_type),
                              .start_frame = c.start_frame,
                              .end_frame = c.end_frame,
                              .start_time = c.start_time,
                              .end_time = c.end_time,
                              .text = c.text.empty() ? std::nullopt : std::optional(std::move(c.text))};
    if (Status upserted = qdrant.upsert_vector(c.chunk_id, *vector, std::move(payload)); !upserted.ok()) {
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
