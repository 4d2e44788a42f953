// Numbers as text: the one place where the program turns numbers into the
// texts that logs, statements, documents, error messages and child environments
// show. Each form below is named for where it is used and keeps its own layout.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvantis {

// The plain decimal form: the shortest digits that read back as the same value
// of the argument's type, never an exponent, no fraction when the value is whole
// ("50", "0.25", "29.97", "-0"); "NaN", "inf" and "-inf" for the rest.
std::string display_number(double v);
std::string display_number(float v);

// The shortest text that reads back as the same value of the argument's type,
// laid out as std::to_chars does: the shorter of the plain and exponent forms
// ("0.5", "-1", "100", "1e-07", "3e+38"). Finite values ("nan", "inf" otherwise).
std::string shortest_number(double v);
std::string shortest_number(float v);

// A floating-point statement parameter: the shortest form, with NaN and the
// infinities spelled as the server's float input reads them ("NaN", "Infinity",
// "-Infinity").
std::string sql_number(double v);
std::string sql_number(float v);

// A 32-bit float as a JSON number in vector texts: the shortest digits that read
// back as the same float, with ".0" on whole values ("12.5", "100.0", "0.001",
// "-0.0"), and an exponent for values from 1e13 up or below 1e-6 ("1e13",
// "1.5e-7"). Finite values only: the caller writes null for the rest.
std::string json_number(float v);

// The forms of the floats of a vector text: `json_number`'s (PostgreSQL's vector
// column) or `shortest_number`'s (Qdrant's upsert body).
enum class FloatArrayForm { kJson, kShortest };

// Appends `values` to `out` as a compact JSON array, each finite element in
// the given form and every other one as null ("[0.5,-1.0,null]", "[]"). Writes
// each number in place, with no text of its own.
void append_float_array(std::string& out, std::span<const float> values, FloatArrayForm form);

// A double as the record reader's error messages show it ("floating point
// `1.5`"): the shortest form, with ".0" on whole values written without an
// exponent, and an exponent without "+" or leading zeros ("100.0", "1e300",
// "1.2e-7", "18446744073709551616.0").
std::string message_number(double v);

// A signed integer in decimal ("-42").
std::string integer_text(std::int64_t v);

}  // namespace orvantis
