// The rows of one statement's result, with strict typed decoding.
//
// `Row::get<T>(column)` decodes by column name or index. It fails (with an error
// naming the column) when the column does not exist, when its database type is
// not the one T decodes from, or when it is NULL and T is not std::optional
// (a NULL is "unexpected null" whatever the column's type).
// Decodable types and the database types they take:
//   bool: bool; std::int16_t: int2; std::int32_t: int4; std::int64_t: int8;
//   float: float4; double: float8; std::string: text, varchar, bpchar, name;
//   std::string_view: the same, a view into the rows (valid while they live);
//   nlohmann::ordered_json: json, jsonb; JsonText: json, jsonb (the text as
//   the server prints it, not parsed); Timestamp: timestamptz;
//   std::optional<T> of any of these (NULL gives no value).
// Texts are read as the server prints them in its default (ISO) DateStyle;
// timestamptz "infinity" / "-infinity" read as Timestamp::max() / min().
// Rows own their libpq result; they are movable, not copyable.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orvantis::pg {

class Rows;

// The text of a json or jsonb column, for readers that take JSON text
// (json::read_text) rather than a parsed value.
struct JsonText {
  std::string text;
};

class Row {
 public:
  Row(const Rows* rows, int index) : rows_(rows), index_(index) {}

  template <class T>
  Result<T> get(int column) const;
  template <class T>
  Result<T> get(std::string_view column) const;

  bool is_null(int column) const;
  int index() const { return index_; }

 private:
  const Rows* rows_;
  int index_;
};

class Rows {
 public:
  struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
  };
  explicit Rows(std::unique_ptr<PGresult, ResultDeleter> result);

  int size() const;
  bool empty() const { return size() == 0; }
  Row operator[](int i) const { return Row(this, i); }
  // Rows changed by an INSERT, UPDATE or DELETE.
  std::int64_t affected() const;
  // Column index by name, or -1.
  int column(std::string_view name) const;
  int columns() const;
  PGresult* raw() const { return result_.get(); }

  class Iterator {
   public:
    Iterator(const Rows* rows, int i) : rows_(rows), i_(i) {}
    Row operator*() const { return Row(rows_, i_); }
    Iterator& operator++() { ++i_; return *this; }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }
   private:
    const Rows* rows_;
    int i_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  std::unique_ptr<PGresult, ResultDeleter> result_;
};

}  // namespace orvantis::pg
