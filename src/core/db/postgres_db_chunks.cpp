// Chunk inserts and vector writes of the PostgreSQL store.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "core/db/postgres_db.h"
#include "core/db/schema.h"

namespace orvantis::db {

namespace {

constexpr const char* kInsertChunk =
    "INSERT INTO {} (file_uuid, chunk_id, chunk_type, start_frame, end_frame, start_time, "
    "end_time, text_content, content, fps) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) "
    "ON CONFLICT DO NOTHING";
constexpr const char* kUpdateVector =
    "UPDATE {} SET embedding = $1::vector WHERE chunk_id = $2 AND file_uuid = $3";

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

// Appends the JSON number text of a finite float: the shortest digits that
// read back as the same float, laid out as "12.5", "100.0", "0.001" or, for very
// large and very small values, "1e20" / "1.5e-7".
void append_float(std::string& out, float f) {
  if (f == 0.0f) {
    out += std::signbit(f) ? "-0.0" : "0.0";
    return;
  }
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-1.25e+02"

  std::string_view mantissa = sci.substr(0, sci.find('e'));
  int exp10 = 0;
  const std::string_view exp_text = sci.substr(sci.find('e') + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), exp10);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;     // value = 0.<digits> * 10^kk
  const int k = kk - length;    // value = <digits> * 10^k

  if (k >= 0 && kk <= 13) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 13) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -6 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

}  // namespace

std::string vector_text(const std::vector<float>& vector) {
  std::string out = "[";
  for (std::size_t i = 0; i < vector.size(); ++i) {
    if (i > 0) out += ',';
    if (std::isfinite(vector[i])) {
      append_float(out, vector[i]);
    } else {
      out += "null";
    }
  }
  out += ']';
  return out;
}

Status PostgresDb::store_chunk(const chunk::Chunk& chunk) const {
  ORV_TRY(pool_->execute(fmt::format(kInsertChunk, schema::table_name("chunk")),
                         chunk_params(chunk)));
  return {};
}

Status PostgresDb::store_chunk_in_tx(const chunk::Chunk& chunk, pg::Transaction& tx) const {
  ORV_TRY(tx.execute(fmt::format(kInsertChunk, schema::table_name("chunk")), chunk_params(chunk)));
  return {};
}

Status PostgresDb::store_vector(const std::string& chunk_id, const std::vector<float>& vector,
                                const std::string& file_uuid) const {
  ORV_TRY(pool_->execute(fmt::format(kUpdateVector, schema::table_name("chunk")),
                         {pg::Param::text(vector_text(vector)), pg::Param::text(chunk_id),
                          pg::Param::text(file_uuid)}));
  return {};
}

}  // namespace orvantis::db
