/*
 * Runs statements inside one explicit transaction on a pooled connection. begin acquires a
 * connection and sends BEGIN; execute forwards to that connection. commit and rollback move the
 * connection out of conn_ first, so the transaction counts as finished whatever their outcome.
 * Every later call then returns "transaction is already finished".
 */
#include "core/db/pg/transaction.h"

#include <cstring>

namespace orvantis::pg {

// The connection is held through a pointer, so the finished or moved-from state is simply an empty
// conn_.
Transaction::Transaction(PooledConnection conn) : conn_(std::make_unique<PooledConnection>(std::move(conn))) {}

Result<Transaction> Transaction::begin(const std::shared_ptr<Pool>& pool) {
  auto conn = ORV_TRY(pool->acquire());
  // If BEGIN fails, the local connection is dropped and no Transaction is made.
  ORV_TRY(conn->execute_script("BEGIN"));
  return Transaction(std::move(conn));
}

Transaction::~Transaction() {
  // Giving the connection back rolls an unfinished transaction back.
  conn_.reset();
}

Result<Rows> Transaction::execute(const std::string& sql, const std::vector<Param>& params) {
  if (!conn_) return Error("transaction is already finished");
  return (*conn_)->execute(sql, params);
}

Status Transaction::commit() {
  if (!conn_) return Error("transaction is already finished");
  // Moved out before any statement runs, so even a failed COMMIT leaves the transaction finished.
  auto conn = std::move(conn_);
  // After a failed statement the server answers COMMIT with a rollback; that
  // must not pass for success.
  if (PQtransactionStatus((*conn)->raw()) == PQTRANS_INERROR) {
    (void)(*conn)->execute_script("ROLLBACK");
    return Error("transaction was rolled back: a statement in it had failed");
  }
  auto rows = ORV_TRY((*conn)->execute("COMMIT"));
  // Compares the command tag exactly. A COMMIT that the server turned into a rollback would
  // otherwise return success here.
  if (const char* tag = PQcmdStatus(rows.raw()); tag && std::strcmp(tag, "ROLLBACK") == 0)
    return Error("transaction was rolled back: a statement in it had failed");
  return {};
}

Status Transaction::rollback() {
  if (!conn_) return Error("transaction is already finished");
  auto conn = std::move(conn_);
  ORV_TRY((*conn)->execute_script("ROLLBACK"));
  return {};
}

}  // namespace orvantis::pg
