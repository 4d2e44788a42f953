#include "core/db/pg/connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/db/pg/redact.h"
#include "core/log.h"

namespace orvantis::pg {
namespace {

// libpq's messages end in a line feed and may continue on indented lines;
// keep them on one line so that they fit a log field.
std::string one_line(std::string_view m) {
  std::string out;
  out.reserve(m.size());
  bool space = false;
  for (char c : m) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Server notices (warnings, "already exists, skipping" and the like) become
// log events, WARNING at WARN and the rest at INFO or DEBUG, instead of
// libpq's default of printing them raw on standard error.
void on_notice(void*, const PGresult* res) {
  try {
    const char* sev = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    const std::string_view s = sev ? sev : "NOTICE";
    log::Level level = log::Level::kInfo;
    if (s == "WARNING") level = log::Level::kWarn;
    else if (s == "DEBUG") level = log::Level::kDebug;
    log::event(level, one_line(primary ? primary : PQresultErrorMessage(res)));
  } catch (...) {
    // A notice is never worth failing a statement over.
  }
}

Error connection_error(PGconn* conn, std::string_view fallback) {
  const char* m = conn ? PQerrorMessage(conn) : nullptr;
  std::string text = one_line(m && *m ? m : fallback);
  return Error(text.empty() ? std::string(fallback) : text);
}

Error statement_error(PGconn* conn, const PGresult* res) {
  if (res) {
    if (const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY); primary && *primary)
      return Error(primary);
    if (const char* m = PQresultErrorMessage(res); m && *m) return Error(one_line(m));
  }
  return connection_error(conn, "statement failed without an error message");
}

// Ends a COPY that a statement started: this layer has no use for it.
void abandon_copy(PGconn* conn, ExecStatusType status) {
  if (status == PGRES_COPY_IN) {
    PQputCopyEnd(conn, "COPY FROM STDIN is not supported");
  } else {
    char* buf = nullptr;
    while (PQgetCopyData(conn, &buf, 0) > 0) PQfreemem(buf);
  }
  while (PGresult* r = PQgetResult(conn)) PQclear(r);
}

Result<Rows> take_result(PGconn* conn, PGresult* raw) {
  std::unique_ptr<PGresult, Rows::ResultDeleter> res(raw);
  if (!res) return connection_error(conn, "statement failed: no result from the server");
  switch (const ExecStatusType status = PQresultStatus(res.get())) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
      return Rows(std::move(res));
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
      abandon_copy(conn, status);
      return Error("COPY statements are not supported");
    default:
      return statement_error(conn, res.get());
  }
}

// The session settings that the decoding of rows relies on: ISO date and
// time texts in UTC, the default interval form and floating-point texts that
// read back exactly. Set on every new connection, so that whatever the server,
// database, role or client environment sets, the texts are the same.
constexpr const char* kSessionSettings =
    "SET DateStyle = 'ISO, MDY'; SET IntervalStyle = 'postgres'; "
    "SET extra_float_digits = 3; SET TimeZone = 'UTC'";

Error timed_out(std::chrono::milliseconds timeout) {
  return Error("timed out connecting to the database server after " + std::to_string(timeout.count()) + " ms");
}

// Waits until the socket is ready for `events` or the deadline passes.
Status wait_socket(PGconn* conn, short events, std::chrono::steady_clock::time_point deadline,
                   std::chrono::milliseconds timeout) {
  pollfd fd{};
  fd.fd = PQsocket(conn);
  fd.events = events;
  if (fd.fd < 0) return connection_error(conn, "connection has no socket");
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return timed_out(timeout);
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return Error(std::string("poll failed while connecting: ") + std::strerror(errno));
  }
}

// Sends the session settings and reads their results, within the same
// deadline as the handshake: one round trip.
Status apply_session_settings(PGconn* conn, std::chrono::steady_clock::time_point deadline,
                              std::chrono::milliseconds timeout) {
  if (PQsendQuery(conn, kSessionSettings) != 1) return connection_error(conn, "could not send the session settings");
  for (int pending; (pending = PQflush(conn)) != 0;) {
    if (pending < 0) return connection_error(conn, "could not send the session settings");
    ORV_TRY(wait_socket(conn, POLLIN | POLLOUT, deadline, timeout));
    if (PQconsumeInput(conn) != 1) return connection_error(conn, "could not send the session settings");
  }
  // Each statement has its own result: wait for every one within the
  // deadline, since PQgetResult would block on one that has not arrived.
  Status status;
  for (;;) {
    while (PQisBusy(conn)) {
      ORV_TRY(wait_socket(conn, POLLIN, deadline, timeout));
      if (PQconsumeInput(conn) != 1) return connection_error(conn, "could not read the session settings");
    }
    PGresult* r = PQgetResult(conn);
    if (!r) return status;
    auto rows = take_result(conn, r);
    if (!rows.ok() && status.ok()) status = std::move(rows).error();
  }
}

}  // namespace

std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  if (timeout.count() <= 0) return now;
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  return timeout >= room ? Clock::time_point::max() : now + timeout;
}

Connection::Connection(PGconn* conn)
    : conn_(conn), created_at_(now_utc()), opened_(std::chrono::steady_clock::now()) {}

Connection::~Connection() { PQfinish(conn_); }

Result<std::unique_ptr<Connection>> Connection::connect(const std::string& url,
                                                        std::chrono::milliseconds timeout) {
  if (url.find('\0') != std::string::npos) return Error("connection string contains a NUL byte");
  // libpq would also take the key=value form, and a bare word as the name of a
  // database on the default local socket. Nothing of the text is quoted back:
  // it may hold a password in a form that no masking recognises.
  if (!url.starts_with("postgres://") && !url.starts_with("postgresql://"))
    return Error("the database URL must start with postgres:// or postgresql://");
  const auto deadline = deadline_after(timeout);
  // The URL comes last so that its own settings win; texts are UTF-8 here.
  const char* keywords[] = {"client_encoding", "dbname", nullptr};
  const char* values[] = {"UTF8", url.c_str(), nullptr};
  PGconn* raw = PQconnectStartParams(keywords, values, /*expand_dbname=*/1);
  if (!raw) return Error("out of memory while connecting to the database");
  struct Closer {
    PGconn* c;
    ~Closer() { if (c) PQfinish(c); }
  } guard{raw};
  PQsetNoticeReceiver(raw, on_notice, nullptr);
  auto fail = [&](std::string_view fallback) {
    Error e = connection_error(raw, fallback);
    return Error(mask_secrets(e.message(), url));
  };
  if (PQstatus(raw) == CONNECTION_BAD) return fail("could not start a connection");

  // As libpq asks: behave as if the last poll had said "writing".
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) return fail("connection failed");
    if (PQsocket(raw) < 0) return fail("connection has no socket");
    ORV_TRY(wait_socket(raw, state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, timeout));
    state = PQconnectPoll(raw);
  }
  if (PQsetnonblocking(raw, 1) != 0) return fail("could not make the connection non-blocking");
  Status settings = apply_session_settings(raw, deadline, timeout);
  if (PQsetnonblocking(raw, 0) != 0) return fail("could not make the connection blocking");
  if (!settings.ok()) return Error(mask_secrets(settings.error().message(), url));
  guard.c = nullptr;
  return std::unique_ptr<Connection>(new Connection(raw));
}

Result<Rows> Connection::execute(const std::string& sql, const std::vector<Param>& params) {
  if (sql.find('\0') != std::string::npos) return Error("statement text contains a NUL byte");
  if (params.size() > 65535) return Error("too many parameters: " + std::to_string(params.size()));
  const int n = static_cast<int>(params.size());
  // Small statements bind from the stack; only long parameter lists allocate.
  constexpr int kInline = 32;
  Oid types_inline[kInline];
  const char* values_inline[kInline];
  std::unique_ptr<Oid[]> types_heap;
  std::unique_ptr<const char*[]> values_heap;
  Oid* types = types_inline;
  const char** values = values_inline;
  if (n > kInline) {
    types_heap.reset(new Oid[n]);
    values_heap.reset(new const char*[n]);
    types = types_heap.get();
    values = values_heap.get();
  }
  for (int i = 0; i < n; ++i) {
    const Param& p = params[static_cast<std::size_t>(i)];
    if (!p.invalid.empty()) return Error("parameter $" + std::to_string(i + 1) + ": " + p.invalid);
    if (p.value && p.value->find('\0') != std::string::npos)
      return Error("text parameter $" + std::to_string(i + 1) + " contains a NUL byte");
    types[i] = p.type;
    values[i] = p.value ? p.value->c_str() : nullptr;
  }
  return take_result(conn_, PQexecParams(conn_, sql.c_str(), n, types, values, nullptr, nullptr, 0));
}

Status Connection::execute_script(const std::string& sql) {
  if (sql.find('\0') != std::string::npos) return Error("statement text contains a NUL byte");
  auto rows = take_result(conn_, PQexec(conn_, sql.c_str()));
  if (!rows.ok()) return std::move(rows).error();
  return {};
}

bool Connection::ping() {
  if (broken()) return false;
  std::unique_ptr<PGresult, Rows::ResultDeleter> res(PQexec(conn_, ""));
  return res && PQresultStatus(res.get()) == PGRES_EMPTY_QUERY && !broken();
}

bool Connection::in_transaction() const {
  const PGTransactionStatusType s = PQtransactionStatus(conn_);
  return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

bool Connection::broken() const { return PQstatus(conn_) == CONNECTION_BAD; }

}  // namespace orvantis::pg
