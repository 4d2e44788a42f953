// A thread-safe pool of PostgreSQL connections, shared through std::shared_ptr:
// it closes when its last user lets go. `acquire` hands out a connection for
// sole use; the handle gives it back when destroyed (rolled back first when it
// is still inside a transaction, dropped when it is broken).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/db/pg/connection.h"
#include "core/error.h"

namespace orvantis::pg {

struct PoolOptions {
  std::size_t max_connections = 10;  // at least 1
  // Idle connections are not closed for idleness below this count (none are
  // opened ahead of need; the lifetime still retires them).
  std::size_t min_connections = 0;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};   // zero: never
  std::chrono::milliseconds max_lifetime{1'800'000};  // zero: never
  bool test_before_acquire = true;
  // Runs on every new connection before first use, possibly on several
  // threads at once; its error drops the connection and is what `acquire`
  // fails with.
  std::function<Status(Connection&)> after_connect;
};

class Pool;

// A connection on loan from a pool. Movable; returns the connection when destroyed.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn);
  PooledConnection(PooledConnection&& other) noexcept;
  // Gives back the connection held so far, then takes over `other`'s.
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  Connection* operator->() { return conn_.get(); }
  Connection& operator*() { return *conn_; }

 private:
  void release() noexcept;
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens a pool and checks that one connection can be made (within the acquire
  // time-out); fails with the client's error otherwise, at once for a `url`
  // that `Connection::connect` refuses (not a postgres:// URL).
  static Result<std::shared_ptr<Pool>> open(const std::string& url, PoolOptions options);
  ~Pool();

  // A connection for sole use: an idle one (pinged first when the options say
  // so; a dead one is replaced), else a new one while under the maximum, else
  // waits for one to come back. Fails after the acquire time-out with "pool
  // timed out while waiting for an open connection" (also when connecting
  // outlasts it: the connect error is then kept beneath), or at once with the
  // connect error or set-up hook error of a new connection.
  Result<PooledConnection> acquire();

  // Acquire, run one statement, give the connection back.
  Result<Rows> execute(const std::string& sql, const std::vector<Param>& params = {});

  std::size_t size() const;  // open connections, idle and on loan
  std::size_t idle() const;
  const PoolOptions& options() const { return options_; }

 private:
  friend class PooledConnection;
  Pool(std::string url, PoolOptions options);
  // A new connection with the set-up hook run, connecting no later than `deadline`.
  Result<std::unique_ptr<Connection>> connect_new(std::chrono::steady_clock::time_point deadline);
  void give_back(std::unique_ptr<Connection> conn) noexcept;
  void put_back(std::unique_ptr<Connection> conn);
  void forget_one() noexcept;  // a connection counted in open_ was closed

  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point since;
  };
  const std::string url_;
  const PoolOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Idle> idle_;
  std::size_t open_ = 0;
};

}  // namespace orvantis::pg
