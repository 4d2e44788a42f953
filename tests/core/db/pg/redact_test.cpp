// Masking passwords in texts: the whole password wherever it occurs, its
// pieces only where libpq can have echoed them; and in connection URLs.
#include "core/db/pg/redact.h"

#include <gtest/gtest.h>

namespace orvantis::pg {
namespace {

TEST(MaskSecretsTest, MasksThePasswordAndItsEchoedPiecesOnly) {
  struct Case {
    const char* name;
    std::string url;
    std::string text;
    std::string want;
  } const cases[] = {
      {"password anywhere", "host=h password=abcdef", "abcdef in abcdefg", "******** in ********g"},
      {"short password only where echoed", "host=h password=ab", "ab in \"ab\" or \"abc\"",
       "ab in \"********\" or \"abc\""},
      {"as written and percent-decoded", "postgresql://u:pass%40word@h/db", "pass@word or pass%40word",
       "******** or ********"},
      {"short piece inside a word stays", "postgresql://u:pa/ss@h/db",
       "could not translate host name \"u\" to address: Name or service not known",
       "could not translate host name \"u\" to address: Name or service not known"},
      {"short piece read as the port", "postgresql://user:ab/cd@127.0.0.1/db",
       "invalid integer value \"ab\" for connection option \"port\"",
       "invalid integer value \"********\" for connection option \"port\""},
      {"short piece after a comma read as the port", "postgresql://user:ab,cd/ef@127.0.0.1/db",
       "invalid integer value \"ab\" for connection option \"port\"",
       "invalid integer value \"********\" for connection option \"port\""},
      {"short piece as an unquoted port, not in the address", "postgresql://localhost:12/x@127.0.0.1:1/db",
       "connection to server at \"localhost\" (127.0.0.1), port 12 failed: Connection refused",
       "connection to server at \"localhost\" (127.0.0.1), port ******** failed: Connection refused"},
      {"short piece glued to a quoted word stays", "postgresql://u:host/x@h/db",
       "connection to server at \"localhost\" (::1), port 5432 failed",
       "connection to server at \"localhost\" (::1), port 5432 failed"},
      {"short piece leading a quoted database", "postgresql://u:x@localhost/a@127.0.0.1:1/db",
       "database \"a@127.0.0.1:1/db\" does not exist", "database \"********@127.0.0.1:1/db\" does not exist"},
      {"long piece anywhere", "postgresql://u:hunter2/secret@h/db", "database secret@h/db, port hunter2",
       "database ********@h/db, port ********"},
      {"overlapping finds masked once", "postgresql://u:abcdef/defghi@h/db", "at abcdefghi.", "at ********."},
      {"not after a word ending in port", "postgresql://u:ab/SSL@h/db", "server does not support SSL",
       "server does not support SSL"},
      {"no password", "postgresql://u@h/db", "connection to server at \"h\" failed",
       "connection to server at \"h\" failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mask_secrets(c.text, c.url), c.want);
  }
}

TEST(RedactUrlTest, MasksPasswordsOnly) {
  struct Case {
    const char* name;
    std::string url;
    std::string want;
  } const cases[] = {
      {"url", "postgres://user:secret@host:5432/db", "postgres://user:********@host:5432/db"},
      {"postgresql scheme", "postgresql://u:p%40ss@h/db?sslmode=disable", "postgresql://u:********@h/db?sslmode=disable"},
      {"no password", "postgresql://user@host/db", "postgresql://user@host/db"},
      {"no user", "postgresql://host:5432/db", "postgresql://host:5432/db"},
      {"empty password", "postgresql://user:@host/db", "postgresql://user:@host/db"},
      {"raw at sign in password", "postgresql://u:pa@ss@h/db", "postgresql://u:********@h/db"},
      {"query password", "postgresql://u@h/db?sslmode=disable&password=x1", "postgresql://u@h/db?sslmode=disable&password=********"},
      {"both", "postgresql://u:a@h/db?password=b", "postgresql://u:********@h/db?password=********"},
      {"key=value", "host=h user=u password=secret dbname=d", "host=h user=u password=******** dbname=d"},
      {"key=value quoted", "password = 'se cret\\'x' host=h", "password = '********' host=h"},
      {"key=value last", "host=h password=secret", "host=h password=********"},
      {"passwordless key=value", "host=h user=u", "host=h user=u"},
      {"empty", "", ""},
      {"http url", "https://admin:k3y@qdrant.internal:6333", "https://admin:********@qdrant.internal:6333"},
      {"http url without user", "http://localhost:6333", "http://localhost:6333"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_url(c.url), c.want);
  }
}

}  // namespace
}  // namespace orvantis::pg
