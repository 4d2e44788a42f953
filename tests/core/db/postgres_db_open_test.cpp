// PostgresDb::open reads the schema setting once per process, so every case
// that opens a store runs in a child process of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/db/postgres_db.h"
#include "core/log.h"
#include "support/scoped_env.h"
#include "support/test_db.h"

namespace orvantis::db {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScopedEnv;

// Runs `body` in a forked child and returns the text it produced.
std::string run_in_child(const std::function<std::string()>& body) {
  int fds[2];
  // The child writes the body's text to the pipe and the parent reads it.
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  // In the child, the read end is closed, the body runs, and the write loop continues after
  // partial writes until all text is sent or a write fails.
  if (pid == 0) {
    close(fds[0]);
    const std::string out = body();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // _exit ends the child without running exit handlers or the test framework's teardown, which
    // belong to the parent.
    _exit(0);
  }
  // The parent closes its copy of the write end so read returns 0 once the child's end closes,
  // ending the loop below.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A crash or non-zero exit appends a marker, so any exact comparison of the output fails.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " [child did not exit cleanly]";
  return out;
}

// Every log line written while `body` runs, appended to its result.
std::string with_log(const std::function<std::string()>& body) {
  std::string lines;
  // The sink captures lines by reference; it is cleared below before lines goes out of scope.
  log::set_sink_for_testing([&](log::Stream, std::string_view line) {
    lines += line;
    lines += '\n';
  });
  std::string out = body();
  log::set_sink_for_testing({});
  return out + "\n--- log ---\n" + lines;
}

// For max, a leading plus is accepted, but spaces, signs other than plus, fractions, zero and
// values above the 32-bit range fall back to 30. For timeout, leading zeros ("007" gives 7) and
// zero itself are kept, while junk, a negative value or a value beyond the 64-bit range falls back
// to 60.
TEST(PoolSettingsTest, FromEnvironment) {
  const struct {
    std::optional<std::string> max;      // nullopt: unset
    std::optional<std::string> timeout;  // nullopt: unset
    std::uint32_t want_max;
    std::uint64_t want_timeout;
  } cases[] = {
      {std::nullopt, std::nullopt, 30, 60}, {"12", "5", 12, 5},        {"+12", "x", 12, 60},
      {" 12", "", 30, 60},        {"12 ", "-1", 30, 60},     {"-1", "+", 30, 60},
      {"1.5", "5s", 30, 60},      {"abc", "007", 30, 7},     {"", "18446744073709551615", 30, 18446744073709551615u},
      {"4294967296", "18446744073709551616", 30, 60},       {"4294967295", "0", 4294967295u, 0},
      {"0", std::nullopt, 30, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "max=" << c.max.value_or("<unset>")
                                      << " timeout=" << c.timeout.value_or("<unset>"));
    // Both variables are restored when each iteration ends, so cases do not leak into each other.
    ScopedEnv max("DB_MAX_CONNECTIONS", c.max);
    ScopedEnv timeout("DB_ACQUIRE_TIMEOUT", c.timeout);
    const PoolSettings s = pool_settings_from_env();
    EXPECT_EQ(s.max_connections, c.want_max);
    EXPECT_EQ(s.acquire_timeout_secs, c.want_timeout);
  }
}

// Unquoted names are lowercased and wrapped in quotes with inner quotes doubled, which defuses the
// statement-like name. A string that is already one quoted identifier is kept as is; "\"a\"b\"" is
// not one, so its quotes are doubled like any other character.
TEST(SchemaIdentifierTest, QuotesOneIdentifier) {
  const struct {
    const char* schema;
    const char* want;
  } cases[] = {
      {"public", "\"public\""},
      {"Public", "\"public\""},  // as the server folds the unquoted name
      {"media", "\"media\""},
      {"media, evil", "\"media, evil\""},
      {"x\"; DROP TABLE videos; --", "\"x\"\"; drop table videos; --\""},
      {"\"Media\"", "\"Media\""},  // already quoted: kept
      {"\"a\"\"b\"", "\"a\"\"b\""},
      {"\"a\"b\"", "\"\"\"a\"\"b\"\"\""},  // not one quoted identifier
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(schema_identifier(c.schema), c.want) << c.schema;
}

// Opens a store with DATABASE_SCHEMA set as given, holds two connections at once
// and reports their search paths: "path1|path2".
std::string open_and_show_search_path(const std::string& url, const char* schema) {
  return run_in_child([&] {
    // Logging is captured inside the child, so the log lines travel through the pipe after the
    // search paths.
    return with_log([&]() -> std::string {
      ScopedEnv schema_env("DATABASE_SCHEMA", schema ? std::optional<std::string>(schema) : std::nullopt);
      // With the pool variables unset, the log line checked below shows the defaults, 30 and 60.
      ScopedEnv max("DB_MAX_CONNECTIONS", std::nullopt);
      ScopedEnv timeout("DB_ACQUIRE_TIMEOUT", std::nullopt);
      auto db = PostgresDb::open(url);
      if (!db.ok()) return "open failed: " + db.error().full();
      auto a = db->pool()->acquire();
      // Holding both at once forces two distinct connections, so the check covers the setup of
      // more than one connection rather than one reused.
      auto b = db->pool()->acquire();
      if (!a.ok() || !b.ok()) return "acquire failed";
      std::string out;
      for (auto* conn : {&*a, &*b}) {
        auto rows = (*conn)->execute("SHOW search_path");
        if (!rows.ok()) return "SHOW failed: " + rows.error().full();
        out += (out.empty() ? "" : "|") + (*rows)[0].get<std::string>(0).value();
      }
      return out;
    });
  });
}

// An unset schema is reported as public. Other schemas get public appended to the search path.
// "Public" folds to public and runs creation without making a new schema, and a quoted name keeps
// its case. Names the unquoted schema.table form cannot carry are refused before any connection,
// so no after_connect line is logged.
TEST(PostgresDbOpenTest, SearchPathAndSchemaCreation) {
  const struct {
    const char* name;
    const char* schema;       // nullptr: unset
    const char* search_path;  // nullptr: refused before connecting
    bool creates;             // runs the schema creation
    const char* created;      // new schema expected afterwards; nullptr: none
  } cases[] = {
      {"unset", nullptr, "public, public", false, nullptr},
      {"public", "public", "public, public", false, nullptr},
      {"capitalised_public", "Public", "public, public", true, nullptr},
      {"media", "media", "media, public", true, "media"},
      {"capitalised_media", "Media", "media, public", true, "media"},
      {"quoted_name", "\"Media\"", "\"Media\", public", true, "Media"},
      // Names that the statements' unquoted schema.table cannot carry: refused,
      // and no schema is left behind.
      {"needs_quoting", "bad-name", nullptr, false, nullptr},
      {"list", "media, evil", nullptr, false, nullptr},
      {"statement", "x; DROP TABLE videos", nullptr, false, nullptr},
      {"reserved_word", "user", nullptr, false, nullptr},
      {"empty", "", nullptr, false, nullptr},
  };
  const std::string list_schemas =
      "SELECT string_agg(nspname, ',' ORDER BY nspname) FROM pg_namespace";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestDatabase tdb;
    const std::string schemas_before = tdb.scalar(list_schemas);
    const std::string out = open_and_show_search_path(tdb.url(), c.schema);
    // The part before the first newline is the body's own result; the captured log follows it.
    const std::string shown = out.substr(0, out.find('\n'));
    const std::string schema = c.schema ? c.schema : "public";
    if (c.search_path) {
      // Both held connections are expected to show the same path.
      EXPECT_EQ(shown, std::string(c.search_path) + "|" + c.search_path) << out;
      EXPECT_THAT(out, HasSubstr("after_connect: setting search_path to " + schema));
    } else {
      EXPECT_THAT(shown, ::testing::StartsWith("open failed: invalid DATABASE_SCHEMA \"" + schema + "\": ")) << out;
      EXPECT_THAT(out, Not(HasSubstr("after_connect")));
    }

    EXPECT_THAT(out, HasSubstr("DB pool config: max_connections=30, acquire_timeout=60s"));
    EXPECT_THAT(out, HasSubstr("Database schema configuration: " + schema));
    if (c.creates) {
      EXPECT_THAT(out, HasSubstr("Creating PostgreSQL schema if not exists: " + schema));
    } else {
      EXPECT_THAT(out, Not(HasSubstr("Creating PostgreSQL schema")));
    }
    if (c.created) {
      EXPECT_EQ(tdb.scalar("SELECT count(*) FROM pg_namespace WHERE nspname = $1",
                           {pg::Param::text(c.created)}),
                "1");
    } else {
      // When nothing should be created, the schema list is compared with the one taken before
      // opening.
      EXPECT_EQ(tdb.scalar(list_schemas), schemas_before);
    }
    // The table still exists, so the statement-like schema name never ran as SQL.
    EXPECT_EQ(tdb.scalar("SELECT count(*) FROM videos"), "0");  // the table is still there
  }
}

TEST(PostgresDbOpenTest, ClientErrorsComeBackUnchanged) {
  // Each URL goes through both PostgresDb::open and Pool::open; port 1 gives a connection failure
  // and "[bad" a malformed URL, and the two error texts must match.
  const std::string out = run_in_child([] {
    ScopedEnv schema("DATABASE_SCHEMA", std::nullopt);
    // Two seconds, the same as the direct pool's acquire_timeout below, so both opens run with the
    // same settings.
    ScopedEnv timeout("DB_ACQUIRE_TIMEOUT", "2");
    std::string result;
    for (const char* url : {"postgresql://postgres@127.0.0.1:1/none", "postgresql://[bad"}) {
      auto db = PostgresDb::open(url);
      pg::PoolOptions options;
      options.acquire_timeout = std::chrono::seconds(2);
      auto direct = pg::Pool::open(url, options);
      if (db.ok() || direct.ok()) {
        result += "opened;";
      } else {
        result += db.error().full() == direct.error().full() ? "same;" : db.error().full() + ";";
      }
    }
    return result;
  });
  EXPECT_EQ(out, "same;same;");
}

// The pool of an opened store closes with its last user, so a step that opens
// one store per command leaves no connection behind.
TEST(PostgresDbOpenTest, PoolClosesWithItsLastUser) {
  testing::TestDatabase tdb;
  tdb.exec("INSERT INTO videos (file_uuid, file_path, file_name) VALUES ('v', '/p', 'n')");
  const std::string url = tdb.url();
  const std::string out = run_in_child([&]() -> std::string {
    ScopedEnv schema("DATABASE_SCHEMA", std::nullopt);
    // PGAPPNAME tags every connection made in the child, the watcher included, so the count below
    // excludes the watcher's own backend.
    ScopedEnv app_name("PGAPPNAME", "store_pool_release");
    auto watcher = pg::Connection::connect(url, std::chrono::seconds(10));
    if (!watcher.ok()) return "watcher failed";
    const auto open_connections = [&]() -> std::int64_t {
      auto rows = (*watcher)->execute(
          "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'store_pool_release' "
          "AND pid <> pg_backend_pid()");
      return rows.ok() ? (*rows)[0].get<std::int64_t>(0).value() : -1;
    };
    const auto wait_for_none = [&] {
      // Polls up to 100 times at 50 ms, about five seconds, since the server may list a closed
      // backend for a short while.
      for (int i = 0; i < 100 && open_connections() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return open_connections();
    };
    std::string result;
    std::weak_ptr<pg::Pool> last;
    for (int command = 0; command < 3; ++command) {
      {
        auto db = PostgresDb::open(url);
        if (!db.ok()) return "open failed: " + db.error().full();
        // A weak_ptr does not keep the pool alive; it expires once every store copy and loaned
        // connection is gone.
        last = db->pool();
        auto copy = *db;
        // With one connection on loan, the lookup through the copy needs a second one, giving the
        // count of 2.
        auto held = db->pool()->acquire();  // a second connection, on loan
        if (!copy.get_video_by_uuid("v").ok() || !held.ok()) return "lookup failed";
        result += std::to_string(open_connections()) + ">";
      }
      // By here db, copy and held are destroyed, so the pool should be gone and its connections
      // closed.
      result += (last.expired() ? "closed:" : "open:") + std::to_string(wait_for_none()) + ";";
    }
    return result;
  });
  EXPECT_EQ(out, "2>closed:0;2>closed:0;2>closed:0;");
}

}  // namespace
}  // namespace orvantis::db
