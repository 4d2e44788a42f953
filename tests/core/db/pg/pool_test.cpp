// The pool: reuse, limits and time-outs, replacing dead connections, the
// set-up hook, and what happens to connections given back.
#include "core/db/pg/pool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/test_db.h"

namespace orvantis::pg {
namespace {

using namespace std::chrono_literals;

PoolOptions small(std::size_t max, std::chrono::milliseconds acquire_timeout = 10s) {
  PoolOptions o;
  o.max_connections = max;
  o.acquire_timeout = acquire_timeout;
  return o;
}

std::int32_t backend_pid(PooledConnection& c) {
  auto rows = c->execute("SELECT pg_backend_pid() AS pid");
  EXPECT_TRUE(rows.ok()) << rows.error().full();
  return rows.ok() ? *(*rows)[0].get<std::int32_t>("pid") : -1;
}

TEST(PoolTest, OpenKeepsOneIdleConnectionAndReusesIt) {
  testing::TestDatabase db;
  auto pool = Pool::open(db.url(), small(3));
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  EXPECT_EQ((*pool)->size(), 1u);
  EXPECT_EQ((*pool)->idle(), 1u);
  std::int32_t first;
  {
    auto c = (*pool)->acquire();
    ASSERT_TRUE(c.ok());
    EXPECT_EQ((*pool)->idle(), 0u);
    first = backend_pid(*c);
  }
  auto c = (*pool)->acquire();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(backend_pid(*c), first);
  EXPECT_EQ((*pool)->size(), 1u);
}

TEST(PoolTest, OpenFailsWithTheConnectError) {
  PoolOptions o = small(2, 5s);
  auto pool = Pool::open("postgresql://u:topsecret@127.0.0.1:1/db", o);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().full().find("topsecret"), std::string::npos) << pool.error().full();
  EXPECT_FALSE(Pool::open("postgresql://127.0.0.1:1/db", small(0)).ok());
}

TEST(PoolTest, ExhaustedPoolTimesOutWithTheMessage) {
  testing::TestDatabase db;
  // Long enough for the two connections to open on a loaded machine.
  auto pool = Pool::open(db.url(), small(2, 1500ms));
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  auto a = (*pool)->acquire();
  auto b = (*pool)->acquire();
  ASSERT_TRUE(a.ok() && b.ok()) << (a.ok() ? b.ok() ? "" : b.error().full() : a.error().full());
  const auto start = std::chrono::steady_clock::now();
  auto c = (*pool)->acquire();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "pool timed out while waiting for an open connection");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1490ms);
  EXPECT_EQ((*pool)->size(), 2u);
}

// A waiter gets the connection given back. A time-out beyond what the clock
// can count (DB_ACQUIRE_TIMEOUT takes any 64-bit number of seconds) means no
// limit, not an overflowed deadline.
TEST(PoolTest, WaiterGetsAConnectionGivenBack) {
  for (std::chrono::milliseconds timeout : {std::chrono::milliseconds(5s), std::chrono::milliseconds::max()}) {
    SCOPED_TRACE(timeout.count());
    testing::TestDatabase db;
    auto pool = Pool::open(db.url(), small(1, timeout));
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    auto held = (*pool)->acquire();
    ASSERT_TRUE(held.ok()) << held.error().full();
    std::thread giver([&] {
      std::this_thread::sleep_for(50ms);
      PooledConnection gone = std::move(held).value();
    });
    auto c = (*pool)->acquire();
    giver.join();
    ASSERT_TRUE(c.ok()) << c.error().full();
    EXPECT_TRUE((*c)->execute("SELECT 1").ok());
  }
}

TEST(PoolTest, DeadIdleConnectionIsReplacedOnTheNextAcquire) {
  testing::TestDatabase db;
  auto pool = Pool::open(db.url(), small(1));
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  std::int32_t pid;
  {
    auto c = (*pool)->acquire();
    ASSERT_TRUE(c.ok());
    pid = backend_pid(*c);
  }
  db.exec("SELECT pg_terminate_backend($1)", {Param::int4(pid)});
  std::this_thread::sleep_for(50ms);
  auto c = (*pool)->acquire();
  ASSERT_TRUE(c.ok()) << c.error().full();
  EXPECT_NE(backend_pid(*c), pid);
  EXPECT_EQ((*pool)->size(), 1u);
}

TEST(PoolTest, ConnectionsGivenBackAreCleanedOrDropped) {
  testing::TestDatabase db;
  db.exec("CREATE TABLE t (n int4)");
  auto pool = Pool::open(db.url(), small(1));
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  struct Case {
    const char* name;
    const char* script;  // run on the loaned connection before it goes back
    std::size_t size_after;
  } const cases[] = {
      {"open transaction is rolled back", "BEGIN; INSERT INTO t VALUES (1)", 1},
      {"failed transaction is rolled back", "BEGIN; INSERT INTO t VALUES (2); SELECT * FROM nope", 1},
      {"broken connection is dropped", "SELECT pg_terminate_backend(pg_backend_pid())", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto conn = (*pool)->acquire();
      ASSERT_TRUE(conn.ok()) << conn.error().full();
      (void)(*conn)->execute_script(c.script);
    }
    EXPECT_EQ((*pool)->size(), c.size_after);
    auto next = (*pool)->acquire();
    ASSERT_TRUE(next.ok()) << next.error().full();
    EXPECT_FALSE((*next)->in_transaction());
    EXPECT_EQ(*(*(*next)->execute("SELECT count(*) AS n FROM t"))[0].get<std::int64_t>("n"), 0);
  }
}

TEST(PoolTest, IdleTimeoutAndLifetimeRetireConnections) {
  testing::TestDatabase db;
  struct Case {
    const char* name;
    std::chrono::milliseconds idle_timeout, max_lifetime;
    bool replaced;
  } const cases[] = {
      {"idle too long", 30ms, 0ms, true},
      {"lived too long", 0ms, 30ms, true},
      {"neither", 0ms, 0ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PoolOptions o = small(2);
    o.idle_timeout = c.idle_timeout;
    o.max_lifetime = c.max_lifetime;
    auto pool = Pool::open(db.url(), o);
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    std::int32_t pid;
    {
      auto conn = (*pool)->acquire();
      ASSERT_TRUE(conn.ok());
      pid = backend_pid(*conn);
    }
    std::this_thread::sleep_for(60ms);
    auto conn = (*pool)->acquire();
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(backend_pid(*conn) != pid, c.replaced);
    EXPECT_EQ((*pool)->size(), 1u);
  }
}

TEST(PoolTest, AfterConnectHookRunsOncePerNewConnection) {
  testing::TestDatabase db;
  db.exec("CREATE SCHEMA media");
  auto calls = std::make_shared<std::atomic<int>>(0);
  PoolOptions o = small(3);
  o.after_connect = [calls](Connection& c) -> Status {
    ++*calls;
    return c.execute_script("SET search_path TO media, public");
  };
  auto pool = Pool::open(db.url(), o);
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  EXPECT_EQ(*calls, 1);
  for (int i = 0; i < 3; ++i) {
    auto c = (*pool)->acquire();
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(*(*(*c)->execute("SELECT current_schema() AS s"))[0].get<std::string>("s"), "media");
  }
  EXPECT_EQ(*calls, 1);
  auto a = (*pool)->acquire();
  auto b = (*pool)->acquire();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*calls, 2);
}

TEST(PoolTest, AfterConnectFailureIsReportedAndTheConnectionDropped) {
  testing::TestDatabase db;
  PoolOptions o = small(2);
  o.after_connect = [](Connection& c) { return c.execute_script("SET search_path TO bad-name, public"); };
  auto pool = Pool::open(db.url(), o);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().message(), "syntax error at or near \"-\"");

  // A hook that fails later: the pool stays usable and counts nothing leaked.
  auto fail_next = std::make_shared<std::atomic<bool>>(false);
  o.after_connect = [fail_next](Connection&) -> Status {
    if (*fail_next) return Error("set-up refused");
    return {};
  };
  auto ok_pool = Pool::open(db.url(), o);
  ASSERT_TRUE(ok_pool.ok()) << ok_pool.error().full();
  auto held = (*ok_pool)->acquire();
  ASSERT_TRUE(held.ok());
  *fail_next = true;
  auto second = (*ok_pool)->acquire();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "set-up refused");
  EXPECT_EQ((*ok_pool)->size(), 1u);
}

TEST(PoolTest, ConnectBoundedByTheAcquireTimeout) {
  // A server that accepts the connection but never answers.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto start = std::chrono::steady_clock::now();
  auto pool = Pool::open("postgresql://u@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/db", small(2, 300ms));
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().message(), "pool timed out while waiting for an open connection");
  EXPECT_LT(took, 3s);
}

TEST(PoolTest, ManyThreadsShareFewConnections) {
  testing::TestDatabase db;
  auto pool = Pool::open(db.url(), small(3));
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto r = (*pool)->execute("SELECT $1::int4 + 1 AS v", {Param::int4(t * 100 + i)});
        if (!r.ok() || *(*r)[0].get<std::int32_t>("v") != t * 100 + i + 1) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE((*pool)->size(), 3u);
  EXPECT_EQ((*pool)->idle(), (*pool)->size());
}

TEST(PoolTest, ClosesWhenTheLastUserLetsGo) {
  testing::TestDatabase db;
  auto count = [&] {
    return db.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                     "AND pid <> pg_backend_pid()");
  };
  const std::string before = count();
  auto pool = Pool::open(db.url(), small(2));
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  std::weak_ptr<Pool> weak = *pool;
  auto loan = (*pool)->acquire();
  ASSERT_TRUE(loan.ok());
  pool = Error("dropped");  // the loan alone keeps the pool open
  EXPECT_FALSE(weak.expired());
  EXPECT_TRUE((*loan)->execute("SELECT 1").ok());
  loan = Error("dropped");
  EXPECT_TRUE(weak.expired());
  for (int i = 0; i < 50 && count() != before; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(count(), before);
}

}  // namespace
}  // namespace orvantis::pg
