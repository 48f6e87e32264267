// PostgreSQL driver: the session, its statements as cursors, and the
// watchdog that bounds its calls (dbclient_pg.cpp tells how).

#include "platform/dbclient_pg_internal.h"

namespace dbpg_internal {

// Runs statements over libpq on a main connection, plus an optional second "stream" connection
// that shares the main one's snapshot. Code that needs the main connection gets it through Idle(),
// which first takes in a chunk still in flight and waits for the copy sender. A query becomes a
// cursor: Execute declares it, NextChunk fetches a chunk and asks for the next while the caller
// reads, and Reset ends it. Failures pass through Error or StreamError, which map the SQLSTATE,
// tell a cancel from a timeout and remove the password. PgCall scopes put calls under the watchdog
// and may nest.
DbRc MapSqlState(std::string_view state) {
  if (state == "57014") return kDbCancelled;
  if (state == "25006") return kDbErrReadOnly;
  if (state == "25P02") return kDbErrTransaction;
  if (state == "55P03") return kDbErrBusy;
  if (state == "53200") return kDbErrNoMemory;
  const std::string_view cls = state.substr(0, 2);
  if (cls == "23") return kDbErrConstraint;
  if (cls == "42") return kDbErrSql;
  if (cls == "22") return kDbErrValue;
  if (cls == "08") return kDbErrConnectionLost;
  return kDbErrExecute;
}

// The SELECT finds no row when the timeout was set by a role, a database or the connection
// options, so set_config does not run and that value stays. The second SELECT tells the value in
// force, in milliseconds; PQexec returns the result of the last statement, so callers read that
// one. The false makes the setting last for the session instead of the transaction.
std::string ApplyStatementTimeoutSql() {
  return std::string("SELECT pg_catalog.set_config('statement_timeout', '") +
         kPgDefaultStatementTimeout +
         "', false) FROM pg_catalog.pg_settings WHERE name = 'statement_timeout' AND source = 'default'; "
         "SELECT setting FROM pg_catalog.pg_settings WHERE name = 'statement_timeout'";
}

DbRc PgSession::Prepare(const SqlTranslation& sql, std::unique_ptr<DbDriverStatement>* out,
                        DbDriverError* error) {
  PgCall call(watchdog());
  // Parse and analyse now (an unnamed statement, replaced by the next one),
  // so that errors in the text show at prepare time as on SQLite; the
  // description tells the types of the result columns.
  PGconn* conn = Idle();
  // No parameter types are given, so the server infers them from the text.
  PgResult res(PQprepare(conn, "", sql.text.c_str(), 0, nullptr));
  if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return Error(res.get(), error);
  PgResult described(PQdescribePrepared(conn, ""));
  if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) return Error(described.get(), error);
  // A statement that returns no rows has no fields here, and the list stays empty.
  std::vector<Oid> types(static_cast<size_t>(PQnfields(described.get())));
  for (size_t i = 0; i < types.size(); ++i) types[i] = PQftype(described.get(), static_cast<int>(i));
  *out = std::make_unique<PgStatement>(this, sql, std::move(types));
  return kDbOk;
}

DbRc PgSession::Begin(bool snapshot, DbDriverError* error) {
  PgCall call(watchdog());
  // Ends what the previous transaction left on the stream connection and forgets its exported
  // snapshot name, before snapshot_ is set anew.
  EndStreamTransaction();
  const std::string begin =
      std::string("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") + kPgSnapshotSettings;
  const DbRc rc = Command(snapshot ? begin.c_str() : "BEGIN", error);
  // Set on success alone: TakeStream and BeginSnapshotOf take this flag as leave to export the
  // snapshot.
  snapshot_ = rc == kDbOk && snapshot;
  return rc;
}

// Opens a read-only transaction here that sees the same state as the source's open snapshot
// transaction. The source must stay in its transaction until the import is done, since an exported
// snapshot can be imported only while the exporting transaction lives.
DbRc PgSession::BeginSnapshotOf(DbDriverSession* sourceSession, DbDriverError* error) {
  auto* source = dynamic_cast<PgSession*>(sourceSession);
  if (source == nullptr || !source->snapshot_ ||
      PQtransactionStatus(source->conn_) != PQTRANS_INTRANS) {
    error->code = kDbErrSequence;
    error->text = "the other connection has no snapshot to share";
    return error->code;
  }
  // Snapshot names are each server's own: another server could know the
  // name and hand out an unrelated state.
  if (!SameServer(conn_, source->conn_)) {
    error->code = kDbErrConnect;
    error->text = "the connection reached another server than the one whose snapshot it shares";
    return error->code;
  }
  // The name is exported once and kept for further sessions that join; EndStreamTransaction clears
  // it, because it dies with the transaction.
  if (source->exportedSnapshot_.empty()) {
    // Not in a savepoint: a snapshot cannot be exported from one.
    PgResult exported(PQexec(source->Idle(), "SELECT pg_catalog.pg_export_snapshot()"));
    if (PQresultStatus(exported.get()) != PGRES_TUPLES_OK || PQntuples(exported.get()) != 1)
      return source->Error(exported.get(), error);
    source->exportedSnapshot_ = PQgetvalue(exported.get(), 0, 0);
  }
  EndStreamTransaction();
  // SET TRANSACTION SNAPSHOT has to come before the first query of the transaction, so it directly
  // follows BEGIN and the other settings come after it.
  std::string begin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET TRANSACTION SNAPSHOT ";
  if (!AppendLiteral(conn_, source->exportedSnapshot_, &begin)) {
    error->code = kDbErrNoMemory;
    error->text = "the snapshot's name cannot be quoted";
    return error->code;
  }
  begin += kPgSnapshotSettings;
  PgResult res(PQexec(Idle(), begin.c_str()));
  if (PQresultStatus(res.get()) == PGRES_COMMAND_OK &&
      PQtransactionStatus(conn_) == PQTRANS_INTRANS) {
    snapshot_ = true;
    return kDbOk;
  }
  // The error is read before the ROLLBACK, which would replace the connection's message.
  const DbRc rc = Error(res.get(), error);
  // BEGIN may have succeeded before a later statement of the batch failed; without the ROLLBACK
  // the session would stay in a failed transaction.
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
    PgResult rollback(PQexec(conn_, "ROLLBACK"));
  }
  return rc;
}

DbRc PgSession::Commit(DbDriverError* error) {
  PgCall call(watchdog());
  EndStreamTransaction();
  PgResult res(PQexec(Idle(), "COMMIT"));
  if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return Error(res.get(), error);
  // A transaction that had failed answers COMMIT with ROLLBACK: that is no success.
  if (std::string_view(PQcmdStatus(res.get())) == "ROLLBACK") {
    error->code = kDbErrTransaction;
    error->text = "the transaction had failed and was rolled back";
    return error->code;
  }
  return kDbOk;
}

DbRc PgSession::Rollback(DbDriverError* error) {
  PgCall call(watchdog());
  EndStreamTransaction();
  return Command("ROLLBACK", error);
}

void PgSession::Break() {
  // Set before the cancel is sent: the cancelled call may fail before PQcancel returns, and
  // CancelCause would then report a timeout.
  breakSent_.store(true);
  char buf[kPgCancelErrorSize];
  if (cancel_ != nullptr) PQcancel(cancel_, buf, sizeof buf);
  // The lock keeps CloseStreamConnection from freeing streamCancel_ while it is in use here.
  std::lock_guard<std::mutex> lock(streamCancelMutex_);
  if (streamCancel_ != nullptr) PQcancel(streamCancel_, buf, sizeof buf);
}

// Lends the stream connection to one statement at a time, opening it and bringing it into the
// snapshot on first need. Null with failed untouched means that no stream is to be had and the
// main connection is still usable; failed is filled when the export itself failed there, which
// costs the main transaction.
PGconn* PgSession::TakeStream(PgStatement* statement, DbDriverError* failed) {
  if (!snapshot_ || !streamsAllowed_ || streamUser_ != nullptr || streamUnavailable_)
    return nullptr;
  // A fetch still in flight shows as PQTRANS_ACTIVE and a failed transaction as PQTRANS_INERROR; a
  // snapshot can be exported in neither.
  if (PQtransactionStatus(conn_) != PQTRANS_INTRANS) return nullptr;
  if (stream_ == nullptr && !OpenStreamConnection()) {
    // Remembered so that later queries do not pay for another connection attempt.
    streamUnavailable_ = true;
    return nullptr;
  }
  if (!streamInSnapshot_ && !ShareSnapshot(failed)) return nullptr;
  streamUser_ = statement;
  return stream_;
}

void PgSession::ReleaseStream(PgStatement* statement) {
  // A statement that has already lost the stream must not release it for the one using it now.
  if (streamUser_ == statement) streamUser_ = nullptr;
}

void PgSession::DropStream() {
  streamUser_ = nullptr;
  CloseStreamConnection();
}

DbRc PgSession::BulkOpen(std::string_view table, std::span<const std::string_view> columns,
                         bool frozen, std::unique_ptr<DbDriverBulk>* out, DbDriverError*) {
  std::string copy = "COPY " + std::string(table) + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) copy += ", ";
    copy += columns[i];
  }
  copy += frozen ? ") FROM STDIN (FREEZE)" : ") FROM STDIN";
  *out = std::make_unique<PgBulk>(this, std::move(copy));
  return kDbOk;
}

DbRc PgSession::PasswordVerifier(std::string_view role, std::string_view password,
                                 std::string* verifier, DbDriverError* error) {
  // With a null algorithm libpq asks the server for its setting, so this is a server call and
  // needs the idle connection.
  PgCall call(watchdog());
  const std::string roleText(role);
  SecretText passwordText(password);
  // Null algorithm: the server's password_encryption setting decides.
  char* made = PQencryptPasswordConn(Idle(), passwordText.c_str(), roleText.c_str(), nullptr);
  passwordText.Wipe();
  if (made == nullptr) {
    error->code = kDbErrExecute;
    error->text = "the password verifier could not be made";
    return error->code;
  }
  *verifier = made;
  PQfreemem(made);
  // The text must fit between single quotes as it stands, so spaces, control characters, quotes
  // and backslashes are refused. Bytes from 0x80 up are refused whether char is signed or not:
  // they are either negative, below 0x21, or above 0x7e.
  for (char c : *verifier) {
    if (c < 0x21 || c > 0x7e || c == '\'' || c == '\\') {
      error->code = kDbErrExecute;
      error->text = "the password verifier holds unexpected characters";
      verifier->clear();
      return error->code;
    }
  }
  return kDbOk;
}

// Makes the main connection ready for a new command and returns it. A chunk in flight goes to the
// statement that asked for it, and a failure of the copy sender is parked in copyFailure_ until
// TakeCopyFailure fetches it, so neither is reported as an error of the command that follows.
PGconn* PgSession::Idle() {
  Settle();
  if (sender_ != nullptr) {
    DbDriverError failed;
    if (!sender_->Wait(&failed)) copyFailure_ = failed;
  }
  return conn_;
}

PgCopySender* PgSession::Sender() {
  if (sender_ == nullptr) sender_ = std::make_unique<PgCopySender>(this);
  return sender_.get();
}

bool PgSession::TakeCopyFailure(DbDriverError* error) {
  if (copyFailure_.code == kDbOk) return false;
  *error = copyFailure_;
  // Clearing it makes a failure show once.
  copyFailure_ = DbDriverError();
  return true;
}

// Sends one COPY with its rows and waits for the outcome. It uses conn_ directly, since Idle()
// would wait for the copy sender.
DbRc PgSession::CopyIn(const std::string& copy, const std::string& rows, DbDriverError* error) {
  PgResult start(PQexec(conn_, copy.c_str()));
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) return Error(start.get(), error);
  bool sent = true;
  // With rows two and a half pieces long, the loop sends two full pieces and then the half. Pieces
  // may cut a row anywhere, as COPY data is one byte stream.
  for (size_t at = 0; sent && at < rows.size(); at += kPgCopyPieceBytes) {
    const size_t piece = std::min(kPgCopyPieceBytes, rows.size() - at);
    sent = PQputCopyData(conn_, rows.data() + at, static_cast<int>(piece)) == 1;
  }
  // A message in place of null makes the server fail the COPY, so a partly sent batch is not
  // stored.
  PQputCopyEnd(conn_, sent ? nullptr : "the client could not send the rows");
  DbRc rc = kDbOk;
  // Results are read until null even after an error, as libpq accepts no new command before that.
  // The first error is the one kept.
  while (PGresult* raw = PQgetResult(conn_)) {
    PgResult res(raw);
    if (rc == kDbOk && PQresultStatus(raw) != PGRES_COMMAND_OK) rc = Error(raw, error);
  }
  return rc;
}

void PgSession::Settle() {
  if (inFlight_ == nullptr) return;
  PgStatement* asking = inFlight_;
  // Cleared before the chunk is received, so the session no longer points at a statement whose
  // request is being finished.
  inFlight_ = nullptr;
  asking->ReceiveChunk();
}

void PgSession::Poll() {
  if (inFlight_ == nullptr) return;
  // Takes in what has arrived without waiting, so that the server can go on sending while the
  // caller works through the rows it has. PQisBusy makes libpq parse the input; its answer does
  // not matter here.
  if (PQconsumeInput(conn_) == 1) PQisBusy(conn_);
}

DbRc PgSession::Hung(DbDriverError* error) const {
  error->code = kDbErrTimeout;
  // The bound is in milliseconds and the division drops the rest: 90500 is told as 90 s.
  error->text = "the server sent nothing for " + std::to_string(watchdog_->bound() / 1000) +
                " s, longer than its statement timeout allows: it is taken as hung, and the "
                "connection was closed";
  return error->code;
}

void PgSession::Sever() {
  // The socket is shut down, not closed: a read blocked on it returns, while the descriptor stays
  // with libpq, which closes it in PQfinish.
  if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
  // Under the lock streamSocket_ is either open or -1, so a descriptor number already given to
  // something else is not shut down.
  std::lock_guard<std::mutex> lock(streamCancelMutex_);
  if (streamSocket_ >= 0) shutdown(streamSocket_, SHUT_RDWR);
}

// The server answers both a cancel request and an expired statement timeout with 57014, which
// MapSqlState turns into kDbCancelled. A set breakSent_ means that Break asked for it; the
// exchange uses the flag up, so the next 57014 without a Break counts as a timeout.
DbRc PgSession::CancelCause(DbRc code) const {
  if (code != kDbCancelled) return code;
  return breakSent_.exchange(false) ? kDbCancelled : kDbErrTimeout;
}

DbRc PgSession::Error(const PGresult* res, DbDriverError* error) const {
  // Once the watchdog has fired, libpq would merely report a broken connection, so the real cause
  // comes first.
  if (watchdog_->Fired()) return Hung(error);
  std::string text;
  const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = res != nullptr ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary != nullptr) {
    text = primary;
    if (const char* detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL)) {
      text += " (";
      text += detail;
      text += ")";
    }
  } else {
    text = PQerrorMessage(conn_);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  }
  if (text.empty()) text = "the server gave no reason";
  DbRc code = CancelCause(state != nullptr ? MapSqlState(state) : kDbErrExecute);
  // A lost connection outranks the SQLSTATE, because the caller has to reconnect whatever the
  // statement's own error was.
  if (PQstatus(conn_) == CONNECTION_BAD) code = kDbErrConnectionLost;
  error->code = code;
  error->text = Scrub(std::move(text));
  return code;
}

std::string ScrubSecrets(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    // An empty secret would be found at every position, and the loop would not end.
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), kRedacted);
      // The search goes on behind the marker, so a secret that is itself part of the marker's text
      // is not found again without end.
      at += kRedacted.size();
    }
  }
  return text;
}

std::string PgSession::Scrub(std::string text) const {
  const char* password = PQpass(conn_);
  return ScrubSecrets(std::move(text), {password != nullptr ? password : ""});
}

// In a failed transaction the server refuses CLOSE, and on a busy or broken connection it cannot
// be sent.
bool PgSession::CanSendClose() const {
  const PGTransactionStatusType t = PQtransactionStatus(conn_);
  return t == PQTRANS_IDLE || t == PQTRANS_INTRANS;
}

DbRc PgSession::Command(const char* sql, DbDriverError* error) {
  PgCall call(watchdog());
  PgResult res(PQexec(Idle(), sql));
  if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return Error(res.get(), error);
  return kDbOk;
}

DbRc PgSession::ApplyStatementTimeout(DbDriverError* error) {
  int64_t millis = 0;
  {
    // The inner block ends this call before the watchdog gets its new bound.
    PgCall call(watchdog());
    PgResult res(PQexec(Idle(), ApplyStatementTimeoutSql().c_str()));
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) return Error(res.get(), error);
    if (PQntuples(res.get()) != 1 || !dbParseInteger(PQgetvalue(res.get(), 0, 0), &millis)) {
      error->code = kDbErrExecute;
      error->text = "the server did not tell its statement timeout";
      return error->code;
    }
  }
  watchdog_->SetBound(HungBoundMillis(millis));
  return kDbOk;
}

// The counterpart of Error for the stream connection, without the server's detail text. Scrubbing
// by the main connection's password is enough, as the stream logs on with the same one.
DbRc PgSession::StreamError(const PGresult* res, DbDriverError* error) const {
  if (watchdog_->Fired()) return Hung(error);
  std::string text;
  const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  if (const char* primary = res != nullptr ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY)
                                           : nullptr) {
    text = primary;
  } else if (stream_ != nullptr) {
    text = PQerrorMessage(stream_);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  }
  if (text.empty()) text = "the server gave no reason";
  DbRc code = CancelCause(state != nullptr ? MapSqlState(state) : kDbErrExecute);
  if (stream_ != nullptr && PQstatus(stream_) == CONNECTION_BAD) code = kDbErrConnectionLost;
  error->code = code;
  error->text = Scrub(std::move(text));
  return code;
}

// Opens a second connection with the main one's options. The members are set at the very end, so a
// failed attempt leaves no half-made stream behind.
bool PgSession::OpenStreamConnection() {
  PQconninfoOption* options = PQconninfo(conn_);
  if (options == nullptr) return false;
  // The options may list several hosts, and the stream must reach the server that the main
  // connection reached, or the snapshot would be unknown there. With host "a,b" and port
  // "5432,5433", where b answered, these entries give "b" and "5433".
  const std::string_view reached[][2] = {
      {"host", PQhost(conn_) != nullptr ? PQhost(conn_) : ""},
      {"hostaddr", PQhostaddr(conn_) != nullptr ? PQhostaddr(conn_) : ""},
      {"port", PQport(conn_) != nullptr ? PQport(conn_) : ""},
  };
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    const char* value = o->val;
    for (const auto& [key, actual] : reached)
      if (key == o->keyword && !actual.empty()) value = actual.data();
    if (value == nullptr || value[0] == '\0') continue;
    keys.push_back(o->keyword);
    values.push_back(value);
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The values point into options and conn_, so options is freed only after this call. The 0 keeps
  // libpq from expanding dbname as a connection string.
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  FreeConninfo(options);
  if (conn == nullptr) return false;
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  bool ok = PQstatus(conn) == CONNECTION_OK && PQsetClientEncoding(conn, "UTF8") == 0;
  if (ok) {
    PgResult res(PQexec(conn, "SET standard_conforming_strings = on"));
    ok = PQresultStatus(res.get()) == PGRES_COMMAND_OK;
  }
  if (ok) {
    // The bounds of the main connection (its keywords came over with the
    // rest; the statement timeout is set after the logon).
    PgResult res(PQexec(conn, ApplyStatementTimeoutSql().c_str()));
    ok = PQresultStatus(res.get()) == PGRES_TUPLES_OK;
  }
  if (ok && PQserverVersion(conn) < kPgStandbyExportVersion) {
    // A standby before that version refuses to export a snapshot, and a
    // refusal would cost the main connection its transaction: streams are
    // then for primaries.
    PgResult res(PQexec(conn, "SELECT pg_catalog.pg_is_in_recovery()"));
    ok = PQresultStatus(res.get()) == PGRES_TUPLES_OK && PQntuples(res.get()) == 1 &&
         std::string_view(PQgetvalue(res.get(), 0, 0)) == "f";
  }
  if (!ok) {
    // A failed connection object must be given to PQfinish as well, or its memory leaks.
    PQfinish(conn);
    return false;
  }
  // Break and Sever read these members under the same lock, so they see the stream either complete
  // or absent.
  std::lock_guard<std::mutex> lock(streamCancelMutex_);
  stream_ = conn;
  streamCancel_ = PQgetCancel(conn);
  streamSocket_ = PQsocket(conn);
  return true;
}

void PgSession::CloseStreamConnection() {
  // Held through PQfinish, so that Break and Sever cannot reach a cancel object or socket that is
  // being closed.
  std::lock_guard<std::mutex> lock(streamCancelMutex_);
  if (streamCancel_ != nullptr) PQfreeCancel(streamCancel_);
  streamCancel_ = nullptr;
  streamSocket_ = -1;
  if (stream_ != nullptr) PQfinish(stream_);
  stream_ = nullptr;
  streamInSnapshot_ = false;
}

// Exports the main transaction's snapshot and opens a transaction on the stream that sees the same
// data, under the same role and search_path, so that names and rights resolve alike on both
// connections.
bool PgSession::ShareSnapshot(DbDriverError* failed) {
  // Not in a savepoint: a snapshot cannot be exported from one.
  PgResult shared(PQexec(conn_,
                         "SELECT pg_catalog.pg_export_snapshot(), current_user, "
                         "pg_catalog.current_setting('search_path')"));
  if (PQresultStatus(shared.get()) != PGRES_TUPLES_OK || PQntuples(shared.get()) != 1 ||
      PQnfields(shared.get()) != 3) {
    // This failure happened on the main connection and is reported to the caller; one on the
    // stream, below, is not, as the main transaction is unharmed by it.
    Error(shared.get(), failed);
    return false;
  }
  const std::string snapshot = PQgetvalue(shared.get(), 0, 0);
  const std::string role = PQgetvalue(shared.get(), 0, 1);
  const std::string searchPath = PQgetvalue(shared.get(), 0, 2);
  std::string begin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET TRANSACTION SNAPSHOT ";
  bool quoted = AppendLiteral(stream_, snapshot, &begin);
  begin += kPgSnapshotSettings;
  begin += "; SET LOCAL ROLE ";
  if (char* id = PQescapeIdentifier(stream_, role.data(), role.size())) {
    begin += id;
    PQfreemem(id);
  } else {
    quoted = false;
  }
  begin += "; SELECT pg_catalog.set_config('search_path', ";
  quoted = quoted && AppendLiteral(stream_, searchPath, &begin);
  // The true keeps the setting local to the transaction, as SET LOCAL does for the role, so the
  // ROLLBACK in EndStreamTransaction undoes both.
  begin += ", true)";
  if (quoted) {
    PgResult res(PQexec(stream_, begin.c_str()));
    // The batch ends in a SELECT and the server stops at the first error, so PGRES_TUPLES_OK shows
    // that all the statements before it succeeded too.
    if (PQresultStatus(res.get()) == PGRES_TUPLES_OK &&
        PQtransactionStatus(stream_) == PQTRANS_INTRANS) {
      streamInSnapshot_ = true;
      return true;
    }
  }
  // In whatever state the failure left it; what failed once would again.
  CloseStreamConnection();
  streamUnavailable_ = true;
  return false;
}

// static
bool PgSession::SameServer(PGconn* a, PGconn* b) {
  const auto text = [](const char* value) { return std::string_view(value != nullptr ? value : ""); };
  return text(PQhost(a)) == text(PQhost(b)) && text(PQhostaddr(a)) == text(PQhostaddr(b)) &&
         text(PQport(a)) == text(PQport(b));
}

// Called before a transaction begins or ends on the main connection. An idle stream is rolled back
// but kept open, so that the next snapshot needs no new connection; one that cannot be rolled back
// is closed.
void PgSession::EndStreamTransaction() {
  snapshot_ = false;
  exportedSnapshot_.clear();
  if (streamUser_ != nullptr) {
    DropStream();  // a stream still open ends with its transaction
    return;
  }
  if (stream_ == nullptr || !streamInSnapshot_) return;
  streamInSnapshot_ = false;
  PgResult res(PQexec(stream_, "ROLLBACK"));
  if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) CloseStreamConnection();
}

// static
bool PgSession::AppendLiteral(PGconn* conn, std::string_view value, std::string* out) {
  char* literal = PQescapeLiteral(conn, value.data(), value.size());
  if (literal == nullptr) return false;
  *out += literal;
  PQfreemem(literal);
  return true;
}

DbRc PgStatement::Execute(const DbParamResolver& params, DbDriverError* error) {
  PgCall call(session_->watchdog());
  Reset();
  resultSet_ = false;
  changes_ = 0;
  // Sized in advance and not grown later, because values holds pointers into these strings.
  std::vector<std::string> storage(sql_.parameters.size());
  std::vector<const char*> values(sql_.parameters.size(), nullptr);
  for (size_t i = 0; i < sql_.parameters.size(); ++i) {
    DbParamValue v;
    if (DbRc rc = params(sql_.parameters[i], &v, error); rc != kDbOk) return rc;
    // A pointer left null is sent as SQL NULL.
    if (v.null) continue;
    storage[i] = v.isInt ? std::to_string(v.integer) : std::string(v.text);
    values[i] = storage[i].c_str();
  }
  PGconn* conn = session_->Idle();
  std::string text;
  const bool query = sql_.kind == SqlStatementKind::kQuery;
  if (query && binary_) {
    // If the stream did not start and there was no error, the query goes on below as a cursor.
    if (DbRc rc = StartStream(values, error); rc != kDbOk || streaming_) return rc;
  }
  std::string portal;
  if (query) {
    portal = session_->NextPortalName();
    // Outside a transaction a plain cursor would be refused, as it would end with its own DECLARE;
    // WITH HOLD lets it outlive the statement.
    text = "DECLARE " + portal + " NO SCROLL CURSOR " +
           (session_->InTransaction() ? "" : "WITH HOLD ") + "FOR " + sql_.text;
  }
  const int format = binary_ ? kPgBinaryFormat : kPgTextFormat;
  PgResult res(PQexecParams(conn, query ? text.c_str() : sql_.text.c_str(),
                            static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                            nullptr, format));
  const ExecStatusType status = PQresultStatus(res.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return session_->Error(res.get(), error);
  if (query) {
    // Set only once DECLARE has succeeded, so Reset does not send CLOSE for a cursor that was not
    // made.
    portal_ = std::move(portal);
    resultSet_ = true;
    lastChunk_ = false;
    // Rows with bytea may be very large, so the first chunk is small; SizeNextChunk then adjusts
    // the size to what was measured.
    chunkRows_ = hasBytea_ ? kPgMinChunkRows : kDbPgFetchChunkRows;
    return kDbOk;
  }
  if (status == PGRES_TUPLES_OK) {  // e.g. INSERT ... RETURNING: one chunk, in memory
    resultSet_ = true;
    result_ = std::move(res);
    format_ = format;
    columns_ = PQnfields(result_.get());
    rows_ = PQntuples(result_.get());
    // Stands before the first row; the first Next moves to row 0.
    row_ = -1;
    lastChunk_ = true;
    return kDbOk;
  }
  int64_t changed = 0;
  // PQcmdTuples gives an empty string for commands without a row count, which counts as 0 changes.
  changes_ = dbParseInteger(PQcmdTuples(res.get()), &changed) ? static_cast<uint64_t>(changed) : 0;
  return kDbOk;
}

DbRc PgStatement::AskChunk(DbDriverError* error) {
  // A connection carries one request at a time, so if another statement's chunk is in flight,
  // Idle() first moves it into that statement's ahead_.
  PGconn* conn = session_->Idle();
  const std::string fetch = "FETCH FORWARD " + std::to_string(chunkRows_) + " FROM " + portal_;
  // Through the extended protocol, so that the rows come in the format asked
  // here whatever the cursor was declared with.
  if (PQsendQueryParams(conn, fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                        binary_ ? kPgBinaryFormat : kPgTextFormat) != 1)
    return session_->Error(nullptr, error);
  inFlight_ = true;
  asked_ = chunkRows_;
  session_->SetInFlight(this);
  return kDbOk;
}

// Reads the answer to AskChunk to its end and leaves either rows in ahead_ or a failure in
// aheadError_. Settle calls it, perhaps on behalf of another statement, so nothing is reported
// here; NextChunk does that when this chunk is wanted.
void PgStatement::ReceiveChunk() {
  inFlight_ = false;
  PGconn* conn = session_->conn();
  bool failed = false;
  while (PGresult* raw = PQgetResult(conn)) {
    PgResult res(raw);
    if (failed) continue;
    if (PQresultStatus(raw) == PGRES_TUPLES_OK && !ahead_) {
      ahead_ = std::move(res);
    } else {
      failed = true;
      ahead_.reset();
      session_->Error(raw, &aheadError_);
    }
  }
  if (!failed && !ahead_) session_->Error(nullptr, &aheadError_);  // the connection broke
}

// Picks the next chunk's row count from the average size of sampled rows, so that a chunk stays
// near kDbPgFetchChunkBytes. Needs rows above 0, or the average would divide by zero. If 3 sampled
// rows of 2 columns hold 300 bytes, perRow is 100 + 2 * kPgValueOverhead + 1; the final 1 keeps
// the divisor above zero. The limits on the count come last and win over the byte target.
void PgStatement::SizeNextChunk(const PGresult* chunk, int rows) {
  uint64_t bytes = 0;
  uint64_t measured = 0;
  for (int r = 0; r < rows; r += kPgSizeSampleStep, ++measured)
    for (int c = 0; c < columns_; ++c) bytes += static_cast<uint64_t>(PQgetlength(chunk, r, c));
  const uint64_t perRow =
      bytes / measured + static_cast<uint64_t>(columns_) * kPgValueOverhead + 1;
  uint64_t next = kDbPgFetchChunkBytes / perRow;
  if (next < kPgMinChunkRows) next = kPgMinChunkRows;
  if (next > kDbPgFetchMaxChunkRows) next = kDbPgFetchMaxChunkRows;
  chunkRows_ = static_cast<uint32_t>(next);
}

DbRc PgStatement::NextChunk(DbDriverError* error) {
  result_.reset();  // the previous chunk goes before the next is taken
  row_ = -1;
  rows_ = 0;
  if (portal_.empty()) {
    Reset();
    return kDbNoData;
  }
  // Nothing received, nothing asked and no stored failure: this is the first chunk, or the cursor
  // is used up.
  if (!ahead_ && !inFlight_ && aheadError_.code == kDbOk) {
    if (lastChunk_) {
      Reset();
      return kDbNoData;
    }
    if (DbRc rc = AskChunk(error); rc != kDbOk) {
      Reset();
      return rc;
    }
  }
  // inFlight_ may already be false because another statement's command settled the request; the
  // rows then wait in ahead_.
  if (inFlight_) session_->Settle();
  if (!ahead_) {
    *error = aheadError_;
    if (error->code == kDbOk) {
      error->code = kDbErrExecute;
      error->text = "the server sent no rows";
    }
    Reset();
    return error->code;
  }
  result_ = std::move(ahead_);
  format_ = binary_ ? kPgBinaryFormat : kPgTextFormat;
  columns_ = PQnfields(result_.get());
  rows_ = PQntuples(result_.get());
  // Fewer rows than asked mean the cursor is at its end: 120 of 500 is the last chunk. Exactly 500
  // leaves it open, and the next fetch then brings 0 rows. This must come before AskChunk below,
  // which overwrites asked_.
  if (rows_ < static_cast<int>(asked_)) lastChunk_ = true;
  if (rows_ == 0) {
    Reset();
    return kDbNoData;
  }
  SizeNextChunk(result_.get(), rows_);
  // The next chunk is produced while this one is worked through.  A failure
  // to send shows when that chunk is wanted.
  if (!lastChunk_ && AskChunk(&aheadError_) != kDbOk) lastChunk_ = true;
  row_ = 0;
  ++rowSerial_;
  return kDbOk;
}

DbRc PgStatement::Next(DbDriverError* error) {
  PgCall call(session_->watchdog());
  if (streaming_) return NextStreamRow(error);
  if (result_ && row_ + 1 < rows_) {
    ++row_;
    ++rowSerial_;
    // The mask works as a remainder because kPgPollRows must be a power of two: with 64, rows 64,
    // 128 and so on poll.
    if ((++rowsSincePoll_ & (kPgPollRows - 1)) == 0) session_->Poll();
    return kDbOk;
  }
  return NextChunk(error);
}

std::string_view PgStatement::ColumnBytes(int column) {
  const Oid type = TypeOf(column);
  const size_t c = static_cast<size_t>(column);
  if (format_ == kPgBinaryFormat) {
    if (!IsIntType(type) || c >= intText_.size()) return Raw(column);
    int64_t v = 0;
    if (!ColumnInt(column, &v)) return Raw(column);
    char* begin = intText_[c].data();
    // The view points into the column's own buffer, so it holds until the same column is read
    // again.
    const auto [end, ec] = std::to_chars(begin, begin + intText_[c].size(), v);
    return std::string_view(begin, ec == std::errc() ? static_cast<size_t>(end - begin) : 0);
  }
  if (type != kPgBytea) return Raw(column);
  if (decoded_.size() <= c) {
    decoded_.resize(c + 1);
    decodedRow_.resize(c + 1, 0);
  }
  // Each row is decoded once per column, however often it is read. The serial is compared instead
  // of row_, which starts at 0 again with every chunk.
  if (decodedRow_[c] != rowSerial_) {
    size_t n = 0;
    unsigned char* bytes = PQunescapeBytea(
        reinterpret_cast<const unsigned char*>(PQgetvalue(result_.get(), row_, column)), &n);
    if (bytes == nullptr) throw std::bad_alloc();
    decoded_[c].assign(reinterpret_cast<const char*>(bytes), n);
    PQfreemem(bytes);
    decodedRow_[c] = rowSerial_;
  }
  return decoded_[c];
}

// Ends the current result and frees the cursor, and can be called again at no harm. Afterwards
// portal_ is empty and rows_ is 0, so Next answers kDbNoData until the next Execute.
void PgStatement::Reset() {
  PgCall call(session_->watchdog());
  // Keep the column count: a result ended early still describes its columns.
  if (streaming_) EndStreamEarly();
  // Settled before the fields below are cleared, since receiving the chunk fills ahead_ or
  // aheadError_, and a leftover would pass for a result of the next execution.
  if (inFlight_) session_->Settle();
  ahead_.reset();
  aheadError_ = DbDriverError();
  result_.reset();
  row_ = -1;
  rows_ = 0;
  if (!portal_.empty()) {
    if (session_->CanSendClose()) {
      const std::string close = "CLOSE " + portal_;
      PgResult ignored(PQexec(session_->Idle(), close.c_str()));
    }
    portal_.clear();
  }
  lastChunk_ = true;
}

}  // namespace dbpg_internal
