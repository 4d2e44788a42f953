#include "core/db/pg/pool.h"

#include <utility>

namespace orvantis::pg {
namespace {

constexpr const char* kTimedOut = "pool timed out while waiting for an open connection";

using SteadyClock = std::chrono::steady_clock;

}  // namespace

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() noexcept {
  if (conn_ && pool_) pool_->give_back(std::move(conn_));
  conn_.reset();
  pool_.reset();
}

Pool::Pool(std::string url, PoolOptions options) : url_(std::move(url)), options_(std::move(options)) {}

Pool::~Pool() = default;

Result<std::shared_ptr<Pool>> Pool::open(const std::string& url, PoolOptions options) {
  if (options.max_connections == 0) return Error("pool needs room for at least one connection");
  std::shared_ptr<Pool> pool(new Pool(url, std::move(options)));
  // One connection proves the settings; it stays in the pool, idle.
  auto conn = ORV_TRY(pool->acquire());
  (void)conn;
  return pool;
}

Result<std::unique_ptr<Connection>> Pool::connect_new(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  auto conn = Connection::connect(url_, std::max(left, std::chrono::milliseconds(1)));
  if (!conn.ok()) {
    Error e = std::move(conn).error();
    if (SteadyClock::now() >= deadline) e.context(kTimedOut);
    return e;
  }
  if (options_.after_connect) {
    Status hook = [&]() -> Status {
      try {
        return options_.after_connect(**conn);
      } catch (const std::exception& e) {
        return Error(std::string("connection set-up failed: ") + e.what());
      }
    }();
    if (!hook.ok()) return std::move(hook).error();
  }
  return conn;
}

Result<PooledConnection> Pool::acquire() {
  const auto deadline = deadline_after(options_.acquire_timeout);
  std::vector<std::unique_ptr<Connection>> stale;  // closed outside the lock
  for (;;) {
    std::unique_ptr<Connection> conn;
    bool may_open = false;
    {
      std::unique_lock lock(mu_);
      for (;;) {
        const auto now = SteadyClock::now();
        // Drop idle connections past their idle time or lifetime, oldest first,
        // keeping the configured minimum against idle time (never against lifetime).
        for (auto it = idle_.begin(); it != idle_.end();) {
          const bool too_old =
              options_.max_lifetime.count() > 0 && now - it->conn->opened() >= options_.max_lifetime;
          const bool too_idle = options_.idle_timeout.count() > 0 && now - it->since >= options_.idle_timeout &&
                                open_ > options_.min_connections;
          if (too_old || too_idle) {
            stale.push_back(std::move(it->conn));
            it = idle_.erase(it);
            --open_;
          } else {
            ++it;
          }
        }
        if (!idle_.empty()) {
          // Most recently returned first: it is the likeliest to be healthy.
          conn = std::move(idle_.back().conn);
          idle_.pop_back();
          break;
        }
        if (open_ < options_.max_connections) {
          ++open_;  // reserve the slot before connecting outside the lock
          may_open = true;
          break;
        }
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && SteadyClock::now() >= deadline) {
          lock.unlock();
          stale.clear();
          return Error(kTimedOut);
        }
      }
    }
    stale.clear();

    if (conn) {
      if (!options_.test_before_acquire || conn->ping()) return PooledConnection(shared_from_this(), std::move(conn));
      // A dead idle connection: drop it and try again within the same deadline.
      conn.reset();
      forget_one();
      if (SteadyClock::now() >= deadline) return Error(kTimedOut);
      continue;
    }

    if (may_open) {
      auto fresh = connect_new(deadline);
      if (!fresh.ok()) {
        forget_one();
        return std::move(fresh).error();
      }
      return PooledConnection(shared_from_this(), std::move(fresh).value());
    }
  }
}

void Pool::forget_one() noexcept {
  {
    std::lock_guard lock(mu_);
    --open_;
  }
  cv_.notify_one();
}

void Pool::give_back(std::unique_ptr<Connection> conn) noexcept {
  try {
    put_back(std::move(conn));
  } catch (...) {
    // Out of memory while putting it back: the connection (if still held
    // by the failed call) is gone; free its slot so that waiters go on.
    forget_one();
  }
}

void Pool::put_back(std::unique_ptr<Connection> conn) {
  bool keep = !conn->broken();
  if (keep && conn->in_transaction()) {
    // Never hand on a connection with someone's open transaction.
    keep = conn->execute_script("ROLLBACK").ok() && !conn->in_transaction() && !conn->broken();
  }
  const auto now = SteadyClock::now();
  if (keep && options_.max_lifetime.count() > 0 && now - conn->opened() >= options_.max_lifetime) keep = false;
  if (!keep) {
    conn.reset();
    forget_one();
    return;
  }
  {
    std::lock_guard lock(mu_);
    idle_.push_back(Idle{std::move(conn), now});
  }
  cv_.notify_one();
}

Result<Rows> Pool::execute(const std::string& sql, const std::vector<Param>& params) {
  auto conn = ORV_TRY(acquire());
  return conn->execute(sql, params);
}

std::size_t Pool::size() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::size_t Pool::idle() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace orvantis::pg
