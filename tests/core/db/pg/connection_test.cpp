// Connecting (bounded in time, passwords never shown) and statement errors as
// the server words them.
#include "core/db/pg/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "core/log.h"
#include "support/scoped_env.h"
#include "support/test_db.h"

namespace orvantis::pg {
namespace {

using namespace std::chrono_literals;

// A loopback TCP port that accepts connections (the kernel completes the
// handshake) but never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "cannot listen on loopback";
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port with nothing listening on it.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(ConnectionTest, ConnectToASilentServerTimesOutWithinTheBound) {
  SilentListener silent;
  const auto start = std::chrono::steady_clock::now();
  auto conn = Connection::connect("postgresql://u:pw@127.0.0.1:" + std::to_string(silent.port()) + "/db", 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(conn.ok());
  EXPECT_NE(conn.error().message().find("timed out"), std::string::npos) << conn.error().message();
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 3s);
}

TEST(ConnectionTest, FailedConnectShowsNoPassword) {
  const std::string port = std::to_string(closed_port());
  struct Case {
    const char* name;
    std::string url;
    std::string secret;
  } const cases[] = {
      {"refused url", "postgresql://user:hunter2secret@127.0.0.1:" + port + "/db", "hunter2secret"},
      {"refused key=value", "host=127.0.0.1 port=" + port + " user=u password='hunter2 secret'", "hunter2 secret"},
      // libpq echoes a malformed percent-escape, which may sit in the password.
      {"echoed escape", "postgresql://user:hunter2%zzsecret@127.0.0.1:" + port + "/db", "zzsecret"},
      {"query password", "postgresql://user@127.0.0.1:" + port + "/db?password=hunter2secret&bogus=1",
       "hunter2secret"},
      // A raw '/' in the password: libpq reads its first piece as a port.
      {"slash in password", "postgresql://user:hunter2/secret@127.0.0.1:" + port + "/db", "hunter2"},
      // A ',' splits the port list: libpq echoes the piece before it.
      {"comma in password", "postgresql://user:hunter,2/secret@127.0.0.1:" + port + "/db", "hunter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = Connection::connect(c.url, 5s);
    ASSERT_FALSE(conn.ok());
    const std::string msg = conn.error().full();
    EXPECT_FALSE(msg.empty());
    EXPECT_EQ(msg.find(c.secret), std::string::npos) << msg;
    EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
  }
}

// Only postgres:// and postgresql:// URLs are taken. libpq would also read the
// key=value form, and a bare word or the empty text as a database on the
// server that the PG* variables name; here those all lead to a real database,
// so each refused case would otherwise connect.
TEST(ConnectionTest, TakesOnlyPostgresUrls) {
  testing::TestDatabase db;
  // scheme://[user@]host:port/database, as the test server's URL is written.
  const std::string url = db.url();
  const std::size_t from = url.find("://") + 3;
  const std::string authority = url.substr(from, url.find('/', from) - from);
  const std::size_t at = authority.find('@');
  const std::string user =
      at == std::string::npos ? "postgres" : authority.substr(0, std::min(at, authority.find(':')));
  const std::string host_port = authority.substr(at == std::string::npos ? 0 : at + 1);
  const std::string host = host_port.substr(0, host_port.rfind(':'));
  const std::string port = host_port.substr(host_port.rfind(':') + 1);
  const std::string target = host_port + "/" + db.name();
  testing::ScopedEnv pg_host("PGHOST", host), pg_port("PGPORT", port), pg_user("PGUSER", user),
      pg_database("PGDATABASE", db.name());

  struct Case {
    const char* name;
    std::string url;
    bool ok;
  } const cases[] = {
      {"postgresql", "postgresql://" + user + "@" + target, true},
      {"postgres", "postgres://" + user + "@" + target, true},
      {"postgresql with password", "postgresql://" + user + ":s3cretpw@" + target, true},
      {"postgres with password", "postgres://" + user + ":s3cretpw@" + target, true},
      {"key=value", "host=" + host + " port=" + port + " user=" + user + " password=s3cretpw dbname=" + db.name(),
       false},
      {"bare word", db.name(), false},
      {"empty", "", false},
      {"other scheme", "mysql://" + user + ":s3cretpw@" + target, false},
      {"capitalised scheme", "Postgres://" + user + ":s3cretpw@" + target, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = Connection::connect(c.url, 10s);
    EXPECT_EQ(conn.ok(), c.ok) << (conn.ok() ? "" : conn.error().full());
    if (!c.ok && !conn.ok()) {
      EXPECT_EQ(conn.error().full(), "the database URL must start with postgres:// or postgresql://");
    }
  }
}

TEST(ConnectionTest, StatementErrorsCarryTheServersPrimaryMessage) {
  testing::TestDatabase db;
  auto conn = Connection::connect(db.url(), 10s);
  ASSERT_TRUE(conn.ok()) << conn.error().full();
  ASSERT_TRUE((*conn)->execute_script("CREATE TABLE t (id int8 PRIMARY KEY); INSERT INTO t VALUES (1)").ok());
  struct Case {
    const char* name;
    std::string sql;
    std::string want;
  } const cases[] = {
      {"missing relation", "SELECT * FROM x", "relation \"x\" does not exist"},
      {"syntax", "SELEC 1", "syntax error at or near \"SELEC\""},
      {"unique key", "INSERT INTO t VALUES (1)", "duplicate key value violates unique constraint \"t_pkey\""},
      {"bad parameter text", "SELECT $1::int4", "invalid input syntax for type integer: \"x\""},
      {"two statements", "SELECT 1; SELECT 2", "cannot insert multiple commands into a prepared statement"},
      {"NUL in statement", std::string("SELECT 1\0; DROP TABLE t", 23), "statement text contains a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = (*conn)->execute(c.sql, c.sql.find("$1") != std::string::npos ? std::vector{Param::text("x")}
                                                                          : std::vector<Param>{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
  }
  EXPECT_TRUE((*conn)->execute("SELECT 1").ok());
  EXPECT_FALSE((*conn)->in_transaction());
}

// Rows are decoded in one set of session settings: those of the database,
// role and client environment give way on every connection; other settings stay.
TEST(ConnectionTest, SessionSettingsAreFixedWhateverTheDatabaseAndEnvironmentSet) {
  testing::TestDatabase db;
  const std::string alter = "ALTER DATABASE \"" + db.name() + "\" SET ";
  db.exec(alter + "DateStyle = 'German'; " + alter + "TimeZone = 'Asia/Kolkata'; " + alter +
          "extra_float_digits = 0; " + alter + "IntervalStyle = 'sql_standard'");
  auto conn = [&] {
    testing::ScopedEnv date_style("PGDATESTYLE", "SQL, DMY");
    testing::ScopedEnv time_zone("PGTZ", "America/St_Johns");
    testing::ScopedEnv options("PGOPTIONS", "-c extra_float_digits=-3 -c application_name=mine");
    return Connection::connect(db.url(), 10s);
  }();
  ASSERT_TRUE(conn.ok()) << conn.error().full();
  auto rows = (*conn)->execute(
      "SELECT concat_ws('|', current_setting('DateStyle'), current_setting('IntervalStyle'), "
      "current_setting('extra_float_digits'), current_setting('TimeZone'), current_setting('application_name'), "
      "'2024-03-05 06:07:08+05:45'::timestamptz, 0.1::float8 + 0.2::float8) AS s");
  ASSERT_TRUE(rows.ok()) << rows.error().full();
  EXPECT_EQ(*(*rows)[0].get<std::string>("s"),
            "ISO, MDY|postgres|3|UTC|mine|2024-03-05 00:22:08+00|0.30000000000000004");
}

TEST(ConnectionTest, PingTransactionStateAndBreakage) {
  testing::TestDatabase db;
  auto conn = Connection::connect(db.url(), 10s);
  ASSERT_TRUE(conn.ok()) << conn.error().full();
  Connection& c = **conn;
  EXPECT_TRUE(c.ping());
  EXPECT_FALSE(c.in_transaction());
  ASSERT_TRUE(c.execute_script("BEGIN").ok());
  EXPECT_TRUE(c.in_transaction());
  EXPECT_FALSE(c.execute("SELECT * FROM missing").ok());
  EXPECT_TRUE(c.in_transaction());  // failed, still open
  EXPECT_TRUE(c.ping());
  ASSERT_TRUE(c.execute_script("ROLLBACK").ok());
  EXPECT_FALSE(c.in_transaction());

  auto killed = c.execute("SELECT pg_terminate_backend(pg_backend_pid())");
  EXPECT_FALSE(killed.ok());
  EXPECT_FALSE(c.ping());
  EXPECT_TRUE(c.broken());
  EXPECT_FALSE(c.execute("SELECT 1").ok());
}

TEST(ConnectionTest, ScriptsRunSeveralStatements) {
  testing::TestDatabase db;
  auto conn = Connection::connect(db.url(), 10s);
  ASSERT_TRUE(conn.ok()) << conn.error().full();
  ASSERT_TRUE((*conn)->execute_script("CREATE TABLE t (n int4); INSERT INTO t VALUES (1), (2);").ok());
  auto bad = (*conn)->execute_script("INSERT INTO t VALUES (3); SELECT * FROM nope; INSERT INTO t VALUES (4)");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "relation \"nope\" does not exist");
  // A simple-query script is one implicit transaction: the failure undid it.
  EXPECT_EQ(*(*(*conn)->execute("SELECT count(*) AS n FROM t"))[0].get<std::int64_t>("n"), 2);
  auto copy = (*conn)->execute_script("COPY t FROM STDIN");
  EXPECT_FALSE(copy.ok());
  EXPECT_TRUE((*conn)->ping());
}

TEST(ConnectionTest, ServerNoticesGoToTheLog) {
  testing::TestDatabase db;
  auto conn = Connection::connect(db.url(), 10s);
  ASSERT_TRUE(conn.ok()) << conn.error().full();
  std::vector<std::pair<log::Stream, std::string>> lines;
  log::set_sink_for_testing([&](log::Stream s, std::string_view line) { lines.emplace_back(s, line); });
  auto r = (*conn)->execute_script("DO $$ BEGIN RAISE WARNING 'careful now'; END $$; "
                                   "CREATE SCHEMA IF NOT EXISTS public");
  log::set_sink_for_testing({});
  ASSERT_TRUE(r.ok()) << r.error().full();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, log::Stream::kOut);
  EXPECT_NE(lines[0].second.find(" WARN careful now"), std::string::npos) << lines[0].second;
  EXPECT_NE(lines[1].second.find(" INFO schema \"public\" already exists, skipping"), std::string::npos)
      << lines[1].second;
}

}  // namespace
}  // namespace orvantis::pg
