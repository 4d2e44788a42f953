// A transaction on one pooled connection: BEGIN when made, rolled back when
// destroyed unless committed. Statements run on the transaction's connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/db/pg/pool.h"
#include "core/error.h"

namespace orvantis::pg {

class Transaction {
 public:
  // Acquires a connection from `pool` and sends BEGIN.
  static Result<Transaction> begin(const std::shared_ptr<Pool>& pool);
  Transaction(Transaction&&) noexcept = default;
  Transaction& operator=(Transaction&&) noexcept = default;
  ~Transaction();

  Result<Rows> execute(const std::string& sql, const std::vector<Param>& params = {});
  // COMMIT; the transaction is finished either way.
  Status commit();
  // ROLLBACK; the transaction is finished either way.
  Status rollback();

 private:
  explicit Transaction(PooledConnection conn);
  std::unique_ptr<PooledConnection> conn_;  // empty once finished or moved from
};

}  // namespace orvantis::pg
