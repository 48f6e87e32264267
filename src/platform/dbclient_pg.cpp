// PostgreSQL driver of the database client, through libpq.
//
// Queries run as server-side cursors read in chunks, so a result of any size
// needs the memory of a few chunks.  Inside a transaction the cursor lives in
// it; outside one it is declared WITH HOLD (the server keeps the rows), so
// that other statements can run on the connection while a result is open, as
// the store layer needs (binary values are read while the entry rows are
// still being fetched).
//
// Prefetch.  As soon as a chunk has arrived, the FETCH of the next one is
// sent without waiting for its answer, so the server produces the next rows
// while the caller works through the current ones; what has arrived is read
// into libpq every kPgPollRows rows, so the socket never fills and stalls
// the server.  A connection carries one command at a time: before any other
// command is sent, the chunk in flight is received and kept for its
// statement (PgSession::Settle).  The size of a chunk follows the bytes of
// the rows seen (kDbPgFetchChunkBytes), between kPgMinChunkRows and
// kDbPgFetchMaxChunkRows rows; a statement with a bytea column starts small,
// as its rows may be large.  So a cursor holds at most about two chunks.
//
// Streams.  Inside a read snapshot (dbcBeginSnapshot) a query whose columns
// all come in binary form runs instead as one COPY (query) TO STDOUT in
// binary form on a second connection of the session, the stream connection,
// which imports the transaction's snapshot (pg_export_snapshot), its current
// role and search path: it reads exactly what a cursor here would, and the
// server sends the rows straight from the executor, without the tuple store
// of a FETCH and without a round trip per chunk, while the main connection
// stays free for the statements that run meanwhile (binary values).  A COPY
// takes no parameters, so the bound values go into its text as string
// literals quoted by libpq.  Memory stays bounded: the client holds one row,
// the socket what the server has sent ahead.  One statement streams at a
// time; the others run as cursors.  A stream ended before its last row is read
// on to its end when the rest is short and has arrived (a one-row answer
// without its trailer); a longer one, or a failed one, closes the stream
// connection (a COPY cannot be stopped otherwise); the next stream opens
// another.  A transaction that may write
// never streams: only its own connection sees its writes.
//
// Shared snapshots.  dbcBeginSnapshotOf gives another session the snapshot
// of this one's transaction: it is exported once per transaction
// (pg_export_snapshot; a hot standby exports too) and imported by the other
// session's REPEATABLE READ READ ONLY transaction (SET TRANSACTION
// SNAPSHOT), so that several connections, each a server process, read one
// state side by side.  Snapshot names are each server's own: a session that
// reached another host or port (of a list of hosts) is refused.  Such
// readers usually turn their streams off (dbcSetReadAhead), so that each
// costs one connection.
//
// Result format.  When every column of a statement has a type this driver
// decodes itself (integers, texts, bytea), its rows come in binary form:
// bytea values arrive as their bytes (no hex form to decode), integers as
// four or eight bytes, texts as they are.  Other statements (a timestamp, a
// numeric) come as text.
//
// Bulk loads.  Rows are gathered per table in COPY text form; every
// kDbBulkChunkBytes of a table go to the server as one COPY, sent by a thread
// of the session (PgCopySender) while the caller goes on making rows, so the
// server ingests one chunk while the next is being made.  At most
// kPgCopyQueueBytes wait to be sent.  The connection is the sender's while it
// works: every other command waits until it is done (PgSession::Idle), and a
// failed COPY is reported by the next bulk call or at the latest by the
// flush before the commit.
//
// Waits are bounded (kPgDefaultConnectTimeout ... in dbclient_pg_internal.h):
// a connection that cannot be made, a statement that runs or waits for a
// lock too long and a server host that has gone away end in an error instead
// of a wait for ever.
//
// Every statement goes as an unnamed statement with its parameters as untyped
// text (the server infers their types), and the session plans every statement
// for its actual values (plan_cache_mode), so a LIKE with a bound prefix can
// use an index.  Passwords never reach an error text: every libpq message is
// cleaned of the logon's passwords (afterwards of libpq's copy, PQpass).
// The driver's own clear copies (of the password and of connect strings
// and libpq's parsed options, which may name one) are wiped as soon as the
// logon or the stream connection's logon is over, made or failed.
//
// Files.  This one holds the logon; dbclient_pg_session.cpp the session, its
// watchdog and the statements read as cursors; dbclient_pg_copy.cpp the
// statements read as a binary COPY stream; dbclient_pg_bulk.cpp the bulk
// writer and its sender thread; dbclient_pg_internal.h what they share.
// libpq itself is loaded by the first logon (pq_loader.h), so that a
// program that never uses PostgreSQL never maps it and what it needs.

#include "platform/dbclient_pg_internal.h"
#include "platform/pq_loader.h"

using dbpg_internal::kPgDefaultConnectTimeout;
using dbpg_internal::kPgDefaultWaitKeywords;
using dbpg_internal::kPgLogonWaitMillis;
using dbpg_internal::PgCall;
using dbpg_internal::PgResult;
using dbpg_internal::PgSession;
using dbpg_internal::FreeConninfo;
using dbpg_internal::ScrubSecrets;
using dbpg_internal::SecretText;

namespace {

// libpq's message as one line: its line ends (it puts one after every
// attempt and hint) become "; ", and the last is dropped.
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out.push_back(text[i]);
      continue;
    }
    while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == ' ')) ++i;
    out += "; ";
  }
  return out;
}

// The value of keyword in a connect string into *value (left empty when the
// string names none); false when libpq cannot read the string.  A clear
// copy, since the keyword may be the password.
bool ConnectStringOption(const std::string& connect, std::string_view keyword, SecretText* value) {
  char* err = nullptr;
  PQconninfoOption* options = PQconninfoParse(connect.c_str(), &err);
  if (err != nullptr) PQfreemem(err);
  if (options == nullptr) return false;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (keyword == o->keyword && o->val != nullptr) value->Assign(o->val);
  }
  FreeConninfo(options);
  return true;
}

// Whether a failed logon failed on its password.  libpq tells whether the
// server asked for one; a logon that gave one can still fail afterwards (no
// such database, too many connections), so the server's words decide between
// those.  They are English unless the server's lc_messages says otherwise;
// then a refused password is reported as any refused logon.
bool PasswordRefused(PGconn* conn, const std::string& text) {
  if (PQconnectionNeedsPassword(conn) != 0) return true;  // asked for one, none given
  return PQconnectionUsedPassword(conn) != 0 &&
         text.find("password authentication failed") != std::string::npos;
}

}  // namespace

std::string dbPgConnectUser(std::string_view connect) {
  std::string notLoaded;
  if (!pqLoad(&notLoaded)) return "";  // the logon says why
  const SecretText text(connect);  // it may name a password
  SecretText user;  // "" when the string names none or libpq cannot read it
  ConnectStringOption(text.str(), "user", &user);
  return user.str();
}

DbRc dbPgLogon(std::string_view user, std::string_view password, std::string_view connect,
               bool overrideUser, std::unique_ptr<DbDriverSession>* out, DbDriverError* error) {
  // Every clear copy of a password made here is wiped when this returns,
  // whether the logon succeeded or not (libpq keeps its own for the
  // session: the stream connections log on with it, and Scrub reads it).
  if (!pqLoad(&error->text)) {
    error->code = kDbErrConnect;
    return error->code;
  }
  const SecretText conninfo(connect);
  const std::string userText(user);
  const SecretText passwordText(password);
  SecretText inString;
  if (!ConnectStringOption(conninfo.str(), "password", &inString)) {
    // libpq's own complaint may quote a piece of the string (and so of a password).
    error->code = kDbErrConnect;
    error->text = "the PostgreSQL connect string is malformed";
    return error->code;
  }

  // libpq expands the connect string where "dbname" stands: keywords before
  // it are overridden by what the string names, keywords after it win.
  std::vector<const char*> keys;
  std::vector<const char*> values;
  auto addCredentials = [&] {
    if (!userText.empty()) {
      keys.push_back("user");
      values.push_back(userText.c_str());
    }
    if (!passwordText.empty()) {  // empty: PGPASSWORD, ~/.pgpass
      keys.push_back("password");
      values.push_back(passwordText.c_str());
    }
  };
  if (!overrideUser) addCredentials();
  keys.push_back("fallback_application_name");
  values.push_back("korvex");
  // Before dbname: what the connect string names wins.  libpq reads its
  // environment only for keywords given nowhere, so a PGCONNECT_TIMEOUT
  // wins too.
  const char* envTimeout = std::getenv("PGCONNECT_TIMEOUT");
  if (envTimeout == nullptr || *envTimeout == '\0') {
    keys.push_back("connect_timeout");
    values.push_back(kPgDefaultConnectTimeout);
  }
  for (const auto& [key, value] : kPgDefaultWaitKeywords) {
    keys.push_back(key);
    values.push_back(value);
  }
  keys.push_back("dbname");
  values.push_back(conninfo.c_str());
  if (overrideUser) addCredentials();
  keys.push_back(nullptr);
  values.push_back(nullptr);

  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
  if (conn == nullptr) {
    error->code = kDbErrNoMemory;
    error->text = "no memory for a PostgreSQL connection";
    return error->code;
  }
  auto session = std::make_unique<PgSession>(conn);
  // Server notices ("table does not exist, skipping") are no errors; libpq
  // would print them on standard error, which belongs to the program.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string text = OneLine(PQerrorMessage(conn));
    // The server's words for SQLSTATE 53300 (too_many_connections): libpq
    // gives no code for a refused connection, only this text.
    const bool noSlot = text.find("too many clients already") != std::string::npos ||
                        text.find("too many connections for role") != std::string::npos ||
                        text.find("remaining connection slots are reserved") != std::string::npos;
    // libpq's words for its connect_timeout (untranslated unless the
    // client's locale has a catalog; then it is told as a failed logon).
    if (text.find("timeout expired") != std::string::npos) {
      error->code = kDbErrTimeout;
      text += std::string(" (the server did not answer in time: connect_timeout, ") +
              kPgDefaultConnectTimeout + " s unless the connect string or PGCONNECT_TIMEOUT sets it)";
    } else {
      error->code = noSlot ? kDbErrNoConnectionSlot
                           : PasswordRefused(conn, text) ? kDbErrPasswordRefused : kDbErrConnect;
    }
    error->text = ScrubSecrets("PostgreSQL logon failed: " + text,
                               {passwordText.str(), inString.str()});
    return error->code;
  }
  session->watchdog()->SetBound(kPgLogonWaitMillis);
  bool encoded = false;
  {
    PgCall call(session->watchdog());
    encoded = PQsetClientEncoding(conn, "UTF8") == 0;
  }
  if (!encoded) {
    if (session->watchdog()->Fired()) return session->Error(nullptr, error);
    error->code = kDbErrConnect;
    error->text = "the server does not accept client encoding UTF8";
    return error->code;
  }
  if (DbRc rc = session->Command("SET plan_cache_mode = force_custom_plan", error); rc != kDbOk)
    return rc;
  if (DbRc rc = session->Command("SET standard_conforming_strings = on", error); rc != kDbOk)
    return rc;
  if (DbRc rc = session->ApplyStatementTimeout(error); rc != kDbOk) return rc;
  *out = std::move(session);
  return kDbOk;
}
