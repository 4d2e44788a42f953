// Reads JSON text, or an already parsed value, into typed records.
//
// A record type lists its keys once, in declaration order, through a function
// `json_record(json::Tag<T>)` that argument-dependent lookup finds beside the type:
//
//   struct BillingContext {
//     std::string request_id;
//     std::optional<std::string> user_id;
//     int64_t quota_limit = 0;
//   };
//   inline const json::Record<BillingContext>& json_record(json::Tag<BillingContext>) {
//     static const json::Record<BillingContext> r =
//         json::Record<BillingContext>("BillingContext")
//             .required("request_id", &BillingContext::request_id)
//             .optional("user_id", &BillingContext::user_id)
//             .required("quota_limit", &BillingContext::quota_limit);
//     return r;
//   }
//
//   Result<BillingContext> b = json::read_value<BillingContext>(parsed_value);
//   Result<AsrxResult> a = json::read_text<AsrxResult>(file_text);
//
// Keys are `required`, `optional` (a std::optional member: absent or null gives
// none, but the array form must still hold an element for it) or `defaulted`
// (absent gives the default; std::optional members also take null as none; in the
// array form it may be left off the end). `alias` adds another key for the field
// declared last. A field may carry its own reader: `json::with_reader(fn)`, where
// fn is `Status(json::Cursor&, M&)` for the member type M (the inner type for
// optional members). A type can be made readable everywhere (in lists, maps,
// optionals) by an ADL function `Status json_read(json::Cursor&, T&)` beside it,
// with `json_expected(json::Tag<T>) -> std::string` giving its expected text.
//
// Readable value types: std::string, bool, the 8/16/32/64-bit integers, double,
// float, records, std::vector<T>, std::map / std::unordered_map from std::string,
// std::optional<T>, nlohmann::ordered_json (any value, kept unchanged, read in
// time linear in its size). An integer too wide for 64 bits is reported with
// its text as written ("invalid value: integer `18446744073709551616`, expected
// u64"); a floating-point key takes it as the nearest double.
//
// Errors carry only a message, in the forms "missing field `x`", "duplicate field
// `x`", "invalid type: string \"a\", expected u32", "invalid value: integer `-1`,
// expected u64", "invalid length 2, expected struct X with 9 elements",
// "trailing characters", "recursion limit exceeded"; errors of a text read end in
// " at line L column C" (1-based line, column of the last byte read, counted in
// bytes). A message quotes at most an excerpt of about 100 bytes of any one
// string, number or token of the document (debug_string.h). Any error
// discards everything read. Reading keeps no shared state; the functions are
// safe from any thread, and a Record is immutable once built.
// Besides the records, a text read holds about one 8-byte word per JSON token
// (two per number); strings are not copied until they are read.
//
// The parts, each in its own header: cursor.h (the stream of values, over the
// token list of tokenizer.h and token_list.h), record.h (declaring records and
// reading any readable type), enum_reader.h (enums); free values are read by
// Cursor::read_json (free_value.cpp) through value_builder.h.
#pragma once

#include "core/json/cursor.h"
#include "core/json/enum_reader.h"
#include "core/json/record.h"
