// Schema-qualified table names for the statements of the stores and the steps,
// and the check that the configured schema can be written that way.
//
// `table_name` reads DATABASE_SCHEMA at every call and never fails. Pure
// functions otherwise; all are safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orvantis::db::schema {

// `name` unchanged when DATABASE_SCHEMA is unset, not UTF-8 or exactly "public";
// otherwise "{schema}.{name}". Neither part is quoted: the schema is the
// operator's setting, checked by `check_schema` where a pool is opened, and
// callers pass fixed table names.
std::string table_name(std::string_view name);

// Success when `schema`, written unquoted before a point as `table_name` writes
// it, names the schema that `db::schema_identifier` creates and puts on the
// search path: a plain name (a letter, "_" or a non-ASCII byte, then those,
// digits or "$"; not a word that the server reserves), which the server folds
// to lower case as `schema_identifier` does, or one double-quoted identifier.
// Otherwise an error naming DATABASE_SCHEMA and what it must be.
Status check_schema(std::string_view schema);

// True when `text` is one double-quoted identifier: at least one character
// between the quotes, an inner quote written twice ("My Schema", "a""b").
bool is_quoted_identifier(std::string_view text);

}  // namespace orvantis::db::schema
