// One libpq connection (RAII: closed when destroyed). Not thread-safe: one
// thread uses a connection at a time.
//
// Errors carry the server's primary message for a failed statement, or libpq's
// message for a failed connection (on one line), with any password in it
// masked. Texts travel as UTF-8; server notices become log events. Every
// connection has the same session settings whatever the server, database, role
// or environment set: DateStyle ISO, IntervalStyle postgres, TimeZone UTC and
// floating-point texts that read back exactly (extra_float_digits 3).
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/db/pg/param.h"
#include "core/db/pg/rows.h"
#include "core/error.h"

namespace orvantis::pg {

class Connection {
 public:
  // Connects to `url`, a postgres:// or postgresql:// URL, giving up after
  // `timeout` (a server that accepts the connection but never answers cannot
  // hold it longer), then sets the session settings (one round trip, within
  // the same time-out). Anything else (the key=value form, a bare word,
  // another scheme, the empty text) is refused before connecting, with an
  // error that quotes nothing of it. Otherwise fails with the client's
  // message, passwords masked, or with the server's message when a setting is
  // refused.
  static Result<std::unique_ptr<Connection>> connect(const std::string& url,
                                                     std::chrono::milliseconds timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement with typed parameters and fetches all rows. Fails when a
  // text parameter holds a NUL byte (nothing is sent then), or with the
  // server's primary message.
  Result<Rows> execute(const std::string& sql, const std::vector<Param>& params = {});
  // Runs one or more statements without parameters (simple query protocol).
  Status execute_script(const std::string& sql);

  // One round trip to the server; false when the connection is unusable.
  bool ping();
  bool in_transaction() const;  // inside a transaction block, healthy or failed
  bool broken() const;          // the connection is lost
  Timestamp created_at() const { return created_at_; }
  // When the connection was made, on the monotonic clock (for lifetimes).
  std::chrono::steady_clock::time_point opened() const { return opened_; }
  PGconn* raw() const { return conn_; }

 private:
  explicit Connection(PGconn* conn);
  PGconn* conn_;
  Timestamp created_at_;
  std::chrono::steady_clock::time_point opened_;
};

// `now + timeout` on the monotonic clock, saturating: a time-out too long for
// the clock to count gives the latest time point, that is, no limit.
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds timeout);

}  // namespace orvantis::pg
