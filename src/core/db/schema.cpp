#include "core/db/schema.h"

#include "core/env.h"

namespace orvantis::db::schema {

std::string table_name(std::string_view name) {
  auto schema = env::get("DATABASE_SCHEMA");
  if (!schema || *schema == "public") return std::string(name);
  std::string out = std::move(*schema);
  out += '.';
  out += name;
  return out;
}

}  // namespace orvantis::db::schema
