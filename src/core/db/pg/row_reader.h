// Reads the columns of one row in order, keeping the first decoding error, so
// that a whole row can be read into a struct with one check at the end:
//
//   pg::RowReader r(row);
//   Video v{r.next<std::string>(), r.next<std::optional<double>>()};
//   ORV_TRY(r.status());
//
// (Braced initialisers evaluate left to right.) After an error every further
// `next` returns a default value and the first error is kept.
#pragma once

#include <optional>

#include "core/db/pg/rows.h"
#include "core/error.h"

namespace orvantis::pg {

class RowReader {
 public:
  explicit RowReader(Row row) : row_(row) {}

  template <class T>
  T next() {
    int column = column_++;
    if (error_) return T{};
    auto value = row_.get<T>(column);
    if (!value.ok()) {
      error_ = std::move(value).error();
      return T{};
    }
    return std::move(value).value();
  }

  Status status() const {
    if (error_) return *error_;
    return {};
  }

 private:
  Row row_;
  int column_ = 0;
  std::optional<Error> error_;
};

}  // namespace orvantis::pg
