// Turns a JSON text or a parsed value into its compact token list.
//
// A text is read as standard JSON (nothing but blanks after the one value, at
// most 127 levels of arrays and objects): a plain document by a scanner of our
// own, anything else (errors included) by nlohmann's SAX parser, with the same
// tokens either way. The first problem found becomes a final error token, so a
// reader walking the list reports whichever problem comes first in the
// document. Pure functions, safe from any thread; the text or value must
// outlive the list.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "core/json/token_list.h"

namespace orvantis::json {

// Nesting of arrays and objects that a text may use.
constexpr int kMaxDepth = 127;

// The tokens of a whole text, then a kEnd token (after a kError token when the
// text is broken).
TokenList tokenize(std::string_view text);

// The tokens of a whole text as nlohmann's SAX parser alone gives them, which
// `tokenize` falls back on: the same list, made more slowly.
TokenList tokenize_by_nlohmann(std::string_view text);

// The tokens of a parsed value, then a kEnd token. Strings are not copied.
TokenList flatten(const nlohmann::ordered_json& value);

}  // namespace orvantis::json
