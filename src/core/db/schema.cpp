/*
 * Builds schema-qualified table names from DATABASE_SCHEMA and checks that a schema can be written
 * unquoted before a table name. table_name only joins strings. check_schema accepts either a
 * double-quoted identifier or a plain identifier that is not in kReserved. Reserved words are
 * matched case-insensitively by lowering ASCII letters, then binary-searching the sorted list.
 */
#include "core/db/schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/env.h"

namespace orvantis::db::schema {
namespace {

// The words that cannot stand unquoted as the schema of a table name: the
// server's reserved keywords and those it keeps for type and function names
// (categories R and T of pg_get_keywords()), sorted. "system_user" is
// reserved since PostgreSQL 16.
constexpr std::array<std::string_view, 101> kReserved = {
    "all", "analyse", "analyze", "and", "any", "array", "as", "asc", "asymmetric", "authorization",
    "binary", "both", "case", "cast", "check", "collate", "collation", "column", "concurrently",
    "constraint", "create", "cross", "current_catalog", "current_date", "current_role",
    "current_schema", "current_time", "current_timestamp", "current_user", "default", "deferrable",
    "desc", "distinct", "do", "else", "end", "except", "false", "fetch", "for", "foreign", "freeze",
    "from", "full", "grant", "group", "having", "ilike", "in", "initially", "inner", "intersect",
    "into", "is", "isnull", "join", "lateral", "leading", "left", "like", "limit", "localtime",
    "localtimestamp", "natural", "not", "notnull", "null", "offset", "on", "only", "or", "order",
    "outer", "overlaps", "placing", "primary", "references", "returning", "right", "select",
    "session_user", "similar", "some", "symmetric", "system_user", "table", "tablesample", "then",
    "to", "trailing", "true", "union", "unique", "user", "using", "variadic", "verbose", "when",
    "where", "window", "with",
};

// ASCII-only and independent of locale.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The server's unquoted identifier: a letter, "_" or any non-ASCII byte
// first, then those, digits or "$".
bool is_plain_identifier(std::string_view s) {
  if (s.empty()) return false;
  // Bytes from 0x80 up are accepted, so multi-byte UTF-8 names pass.
  const auto starts = [](char c) { return is_ascii_letter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; };
  if (!starts(s.front())) return false;
  return std::all_of(s.begin() + 1, s.end(), [&](char c) { return starts(c) || (c >= '0' && c <= '9') || c == '$'; });
}

bool is_reserved(std::string_view s) {
  // Only ASCII letters are lowered, so "Select" becomes "select" and is found as reserved.
  std::string lower(s);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::binary_search(kReserved.begin(), kReserved.end(), std::string_view(lower));
}

}  // namespace

std::string table_name(std::string_view name) {
  auto schema = env::get("DATABASE_SCHEMA");
  // With DATABASE_SCHEMA=media, table_name("chunk") gives "media.chunk". With "public" or no
  // setting, it gives "chunk".
  if (!schema || *schema == "public") return std::string(name);
  std::string out = std::move(*schema);
  out += '.';
  out += name;
  return out;
}

bool is_quoted_identifier(std::string_view text) {
  // Needs at least one character between the quotes, so `""` is rejected.
  if (text.size() < 3 || text.front() != '"' || text.back() != '"') return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  // Every inner quote must be followed by a second one, which the loop then skips. So `"a""b"`
  // passes and `"a"b"` fails at the lone quote.
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '"') continue;
    if (i + 1 == inner.size() || inner[i + 1] != '"') return false;
    ++i;
  }
  return true;
}

Status check_schema(std::string_view schema) {
  if (is_quoted_identifier(schema) || (is_plain_identifier(schema) && !is_reserved(schema))) return {};
  return Error(fmt::format(
      "invalid DATABASE_SCHEMA \"{}\": statements write it unquoted before the table name, so it must be a plain "
      "name (a letter or \"_\", then letters, digits, \"_\" or \"$\"; not a reserved word) or one double-quoted "
      "identifier",
      schema));
}

}  // namespace orvantis::db::schema
