// Schema-qualified table names for the statements of the stores and the steps.
//
// Reads DATABASE_SCHEMA at every call; never fails; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvantis::db::schema {

// `name` unchanged when DATABASE_SCHEMA is unset, not UTF-8 or exactly "public";
// otherwise "{schema}.{name}". Neither part is quoted: the schema is the
// operator's setting, and callers pass fixed table names.
std::string table_name(std::string_view name);

}  // namespace orvantis::db::schema
