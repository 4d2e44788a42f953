// Transactions: commit keeps, rollback and destruction undo, and a failed
// statement can never be committed as if it had worked.
#include "core/db/pg/transaction.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/test_db.h"

namespace orvantis::pg {
namespace {

using namespace std::chrono_literals;

// With a pool of one connection, the acquire at the end of each case only succeeds if the
// transaction handed its connection back, so a leaked connection fails the case instead of passing
// silently.
TEST(TransactionTest, EndingsDecideWhatStays) {
  testing::TestDatabase db;
  db.exec("CREATE TABLE t (n int4)");
  PoolOptions o;
  o.max_connections = 1;
  o.acquire_timeout = 5s;
  auto pool = Pool::open(db.url(), o);
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  struct Case {
    const char* name;
    std::function<Status(Transaction&)> finish;
    bool ok;
    const char* rows_after;
  } const cases[] = {
      {"commit keeps", [](Transaction& t) { return t.commit(); }, true, "1"},
      {"rollback undoes", [](Transaction& t) { return t.rollback(); }, true, "0"},
      {"destructor undoes", [](Transaction&) { return Status(); }, true, "0"},
      {"commit after a failed statement fails",
       [](Transaction& t) {
         // The failed statement is expected to make the later commit return an error; with ok
         // false and "0" rows, the case checks both the error status and that the earlier insert
         // is undone.
         EXPECT_FALSE(t.execute("SELECT * FROM nope").ok());
         return t.commit();
       },
       false, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec("TRUNCATE t");
    {
      // The transaction lives only inside this block, so it is destroyed before the count below;
      // in the "destructor undoes" case nothing but destruction ends it.
      auto tx = Transaction::begin(*pool);
      ASSERT_TRUE(tx.ok()) << tx.error().full();
      ASSERT_TRUE(tx->execute("INSERT INTO t VALUES ($1)", {Param::int4(1)}).ok());
      EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");  // not visible outside yet
      Status done = c.finish(*tx);
      EXPECT_EQ(done.ok(), c.ok) << (done.ok() ? "" : done.error().full());
    }
    // db.scalar runs outside the transaction, so it sees only what the ending kept.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), c.rows_after);
    // The single connection came back clean.
    auto conn = (*pool)->acquire();
    ASSERT_TRUE(conn.ok());
    // A connection still marked in a transaction here would mean the ending left the server
    // session open.
    EXPECT_FALSE((*conn)->in_transaction());
  }
}

TEST(TransactionTest, FinishedTransactionRefusesWork) {
  testing::TestDatabase db;
  auto pool = Pool::open(db.url(), PoolOptions{});
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  auto tx = Transaction::begin(*pool);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(tx->commit().ok());
  // After commit, execute returns an error with exactly this message, and a second commit or a
  // rollback also fails.
  EXPECT_EQ(tx->execute("SELECT 1").error().message(), "transaction is already finished");
  EXPECT_FALSE(tx->commit().ok());
  EXPECT_FALSE(tx->rollback().ok());
  // Moving keeps one owner of the connection.
  auto a = Transaction::begin(*pool);
  ASSERT_TRUE(a.ok());
  // Moving the value out of the result leaves b as the owner, and b can still run statements and
  // commit.
  Transaction b = std::move(a).value();
  EXPECT_TRUE(b.execute("SELECT 1").ok());
  EXPECT_TRUE(b.commit().ok());
}

}  // namespace
}  // namespace orvantis::pg
