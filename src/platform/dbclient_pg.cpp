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
// time; the others run as cursors.  A stream ended before its last row, or a
// failed one, closes the stream connection (a COPY cannot be stopped
// otherwise); the next stream opens another.  A transaction that may write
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
// Waits are bounded (kPgDefaultConnectTimeout ... below): a connection that
// cannot be made, a statement that runs or waits for a lock too long and a
// server host that has gone away end in an error instead of a wait for ever.
//
// Every statement goes as an unnamed statement with its parameters as untyped
// text (the server infers their types), and the session plans every statement
// for its actual values (plan_cache_mode), so a LIKE with a bound prefix can
// use an index.  Passwords never reach an error text: every libpq message is
// cleaned of the ones this session knows.
#include <libpq-fe.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dbclient_driver.h"

namespace {

// Type identifiers of the pg_type catalog that the driver decodes itself.
constexpr Oid kPgBytea = 17;
constexpr Oid kPgChar = 18;
constexpr Oid kPgName = 19;
constexpr Oid kPgInt8 = 20;
constexpr Oid kPgInt2 = 21;
constexpr Oid kPgInt4 = 23;
constexpr Oid kPgText = 25;
constexpr Oid kPgBpchar = 1042;
constexpr Oid kPgVarchar = 1043;
constexpr int kPgTextFormat = 0;
constexpr int kPgBinaryFormat = 1;
constexpr size_t kPgCancelErrorSize = 256;
constexpr std::string_view kRedacted = "********";
// The smallest chunk, and the first chunk of a statement with a bytea column
// (whose values may each be up to kDbLongMax bytes).
constexpr uint32_t kPgMinChunkRows = 16;
// What libpq keeps of a row besides its bytes (a length and a pointer per
// value), for the chunk's size.
constexpr uint32_t kPgValueOverhead = 16;
// Rows worked through between two reads of what has arrived (a power of
// two): about a tenth of a chunk of the export's rows, well below what the
// socket holds.
constexpr uint32_t kPgPollRows = 1024;
// Every this many rows of a chunk are measured for the size of the next.
constexpr int kPgSizeSampleStep = 16;
// Longest decimal text of a 64-bit integer, sign included.
constexpr size_t kPgIntTextSize = 21;
// COPY data made and not yet sent, at most; the maker waits beyond it.
constexpr size_t kPgCopyQueueBytes = 4 * kDbBulkChunkBytes;

struct PgResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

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

// Bounds on the waits of a session, each a default that the connect string
// (or libpq's environment, PGCONNECT_TIMEOUT, PGOPTIONS) replaces, and that
// no healthy use comes near.
//
// The connection, with its authentication: 30 s, where a healthy server on
// a far network answers in well under a second.
constexpr char kPgDefaultConnectTimeout[] = "30";
// One statement (the server's statement_timeout, also while it waits for a
// lock), applied only where neither the connect string's options, the
// database's or role's settings nor the server's configuration set one: an
// hour.  An export's longest statement is its one COPY of every entry,
// seconds for a million entries (the rows go as fast as the export writes
// them); a load's longest, an index build or ANALYZE of its tables, about
// as long.  "options='-c statement_timeout=0'" turns it off.
constexpr char kPgDefaultStatementTimeout[] = "1h";
// A server host that has gone away, or a network that no longer carries the
// connection: TCP keepalive probes after 60 s of silence, every 10 s, 6 of
// them unanswered, and at most 120 s for sent data to stay unacknowledged.
// A healthy server's host answers each at once, however busy the server.
// A server process that has stopped, or hangs, while its host lives answers
// neither: the statement timeout cannot fire in it either.  The client then
// bounds every call itself (PgWatchdog): a call that has waited for the
// server longer than the statement timeout and kPgHungMarginMillis (or a
// tenth of the timeout, when that is more) has waited for a server that no
// longer keeps its own bound, and the connection is closed.  Without a
// statement timeout (statement_timeout=0) there is no such bound either.
constexpr std::pair<const char*, const char*> kPgDefaultWaitKeywords[] = {
    {"keepalives", "1"},
    {"keepalives_idle", "60"},
    {"keepalives_interval", "10"},
    {"keepalives_count", "6"},
    {"tcp_user_timeout", "120000"},
};

// The margin of the client's bound over the statement timeout: a healthy
// server answers a statement it cancels at once.
constexpr int64_t kPgHungMarginMillis = 5000;
// How often the watchdog looks at the call in progress: the bound is kept
// to within this.
constexpr int64_t kPgWatchTickMillis = 500;
// The client's bound on the logon's own statements (settings), before the
// statement timeout is known: they take milliseconds.
constexpr int64_t kPgLogonWaitMillis = 30000;

// The client's bound on a call, from the statement timeout in milliseconds
// (0: none).
int64_t HungBoundMillis(int64_t statementTimeout) {
  if (statementTimeout <= 0) return 0;
  return statementTimeout + std::max(kPgHungMarginMillis, statementTimeout / 10);
}

// Bounds each call of a session on the client's side (kPgHungMarginMillis
// above).  The session's thread marks its calls (PgCall), at the cost of two
// plain stores each, as Next marks every row; a thread of the watchdog looks
// every kPgWatchTickMillis and severs the session's connections (sever,
// which shuts their sockets, so that libpq's wait ends as with a broken
// connection) when one call has run for the bound without another
// beginning.  Nested calls count as one.
class PgWatchdog {
 public:
  explicit PgWatchdog(std::function<void()> sever) : sever_(std::move(sever)) {}
  ~PgWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    tick_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  PgWatchdog(const PgWatchdog&) = delete;
  PgWatchdog& operator=(const PgWatchdog&) = delete;

  // REQUIRES: no call runs.
  void SetBound(int64_t millis) { bound_.store(millis, std::memory_order_relaxed); }

  // The session's thread: a call begins / ends.
  void Begin() {
    if (depth_++ > 0 || bound_.load(std::memory_order_relaxed) <= 0) return;
    if (!started_) Start();
    calls_.store(calls_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    inCall_.store(true, std::memory_order_relaxed);
  }
  void End() {
    if (--depth_ == 0) inCall_.store(false, std::memory_order_relaxed);
  }
  // The bound passed and the connections were severed.
  bool Fired() const { return fired_.load(); }
  int64_t bound() const { return bound_.load(std::memory_order_relaxed); }

 private:
  void Start() {
    started_ = true;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No watch, only the server's own bounds.
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t seen = 0;
    int64_t waited = 0;
    while (!tick_.wait_for(lock, std::chrono::milliseconds(kPgWatchTickMillis), [this] { return stop_; })) {
      const uint64_t calls = calls_.load(std::memory_order_relaxed);
      if (!inCall_.load(std::memory_order_relaxed) || calls != seen) {
        seen = calls;
        waited = 0;
        continue;
      }
      waited += kPgWatchTickMillis;
      const int64_t bound = bound_.load(std::memory_order_relaxed);
      if (bound > 0 && waited >= bound && !fired_.exchange(true)) sever_();
    }
  }

  const std::function<void()> sever_;
  std::atomic<int64_t> bound_{0};
  std::atomic<uint64_t> calls_{0};   // written by the session's thread only
  std::atomic<bool> inCall_{false};  // written by the session's thread only
  std::atomic<bool> fired_{false};
  int depth_ = 0;                    // the session's thread only
  bool started_ = false;             // the session's thread only
  std::mutex mutex_;
  std::condition_variable tick_;
  bool stop_ = false;  // under mutex_
  std::thread thread_;
};

// Marks one call of a session's thread for its watchdog.
class PgCall {
 public:
  explicit PgCall(PgWatchdog* watchdog) : watchdog_(watchdog) { watchdog_->Begin(); }
  ~PgCall() { watchdog_->End(); }
  PgCall(const PgCall&) = delete;
  PgCall& operator=(const PgCall&) = delete;

 private:
  PgWatchdog* watchdog_;
};

// The statements that set kPgDefaultStatementTimeout on a connection whose
// statement_timeout nothing has set (its source in pg_settings is the
// built-in default), and then tell the timeout in effect in milliseconds
// (one round trip: the answer is the last statement's).
std::string ApplyStatementTimeoutSql() {
  return std::string("SELECT pg_catalog.set_config('statement_timeout', '") +
         kPgDefaultStatementTimeout +
         "', false) FROM pg_catalog.pg_settings WHERE name = 'statement_timeout' AND source = 'default'; "
         "SELECT setting FROM pg_catalog.pg_settings WHERE name = 'statement_timeout'";
}

bool IsIntType(Oid type) { return type == kPgInt2 || type == kPgInt4 || type == kPgInt8; }

// Types whose binary form this driver reads: integers, bytea, and the texts,
// whose binary form is their text.
bool DecodesBinary(Oid type) {
  return IsIntType(type) || type == kPgBytea || type == kPgText || type == kPgVarchar ||
         type == kPgBpchar || type == kPgName || type == kPgChar;
}

// A big-endian two's complement integer of 2, 4 or 8 bytes.
bool DecodeBinaryInt(const char* bytes, int length, int64_t* value) {
  if (length != 2 && length != 4 && length != 8) return false;
  uint64_t v = 0;
  for (int i = 0; i < length; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  const int unused = 64 - 8 * length;
  // Sign extension from the value's own width.
  *value = unused == 0 ? static_cast<int64_t>(v) : static_cast<int64_t>(v << unused) >> unused;
  return true;
}

class PgSession;

class PgStatement final : public DbDriverStatement {
 public:
  PgStatement(PgSession* session, SqlTranslation sql, std::vector<Oid> types)
      : session_(session), sql_(std::move(sql)), types_(std::move(types)) {
    columns_ = static_cast<int>(types_.size());
    binary_ = !types_.empty();
    for (Oid t : types_) {
      if (!DecodesBinary(t)) binary_ = false;
      if (t == kPgBytea) hasBytea_ = true;
    }
    decoded_.resize(types_.size());
    decodedRow_.assign(types_.size(), 0);
    intText_.resize(types_.size());
  }
  ~PgStatement() override { Reset(); }

  DbRc Execute(const DbParamResolver& params, DbDriverError* error) override;
  bool HasResultSet() const override { return resultSet_; }
  DbRc Next(DbDriverError* error) override;
  int ColumnCount() const override { return columns_; }
  DbColumnKind ColumnKind(int column) override {
    if (streaming_ ? cells_[static_cast<size_t>(column)].length < 0
                   : PQgetisnull(result_.get(), row_, column))
      return DbColumnKind::kNull;
    return KindOf(TypeOf(column));
  }
  bool ColumnInt(int column, int64_t* value) override {
    const Oid type = TypeOf(column);
    if (type == kPgBytea) return false;
    if (format_ == kPgBinaryFormat && IsIntType(type)) {
      const std::string_view raw = Raw(column);
      return DecodeBinaryInt(raw.data(), static_cast<int>(raw.size()), value);
    }
    return dbParseInteger(Raw(column), value);
  }
  DbColumnKind ColumnKindAndBytes(int column, std::string_view* bytes) override {
    if (!streaming_) return DbDriverStatement::ColumnKindAndBytes(column, bytes);
    const Cell& cell = cells_[static_cast<size_t>(column)];
    if (cell.length < 0) {
      *bytes = std::string_view();
      return DbColumnKind::kNull;
    }
    const Oid type = TypeOf(column);
    // Texts and bytea lie in the row as they are; only integers are turned
    // into text.
    *bytes = IsIntType(type) ? ColumnBytes(column) : Raw(column);
    return KindOf(type);
  }
  std::string_view ColumnBytes(int column) override;
  uint64_t RowsChanged() const override { return changes_; }
  void Reset() override;

  // The answer to the FETCH in flight (PgSession::Settle): kept as the next
  // chunk, or its failure kept for the next call of Next.
  void ReceiveChunk();
  // Ends a stream that has not reached its end: its connection is dropped
  // (PgSession::DropStream), as a COPY cannot be stopped half-way otherwise.
  void AbandonStream();

 private:
  // A value of the current streamed row: where it lies in streamRow_, and its
  // length (-1: null).
  struct Cell {
    uint32_t offset = 0;
    int32_t length = -1;
  };

  static DbColumnKind KindOf(Oid type) {
    if (type == kPgBytea) return DbColumnKind::kBlob;
    if (IsIntType(type)) return DbColumnKind::kInt;
    return DbColumnKind::kText;
  }
  std::string_view Raw(int column) const {
    if (streaming_) {
      const Cell& cell = cells_[static_cast<size_t>(column)];
      return cell.length < 0 ? std::string_view()
                             : std::string_view(streamRow_ + cell.offset,
                                                static_cast<size_t>(cell.length));
    }
    return std::string_view(PQgetvalue(result_.get(), row_, column),
                            static_cast<size_t>(PQgetlength(result_.get(), row_, column)));
  }
  Oid TypeOf(int column) const {
    return static_cast<size_t>(column) < types_.size() ? types_[static_cast<size_t>(column)]
                                                       : PQftype(result_.get(), column);
  }
  // Starts the statement as a binary COPY on the session's stream
  // connection.  kDbOk with streaming_ set, kDbOk without it when the
  // statement is to run as a cursor, or the failure of the COPY.
  DbRc StartStream(const std::vector<const char*>& values, DbDriverError* error);
  // Reads the next row of the stream into cells_.
  DbRc NextStreamRow(DbDriverError* error);
  // What one CopyData message of the binary COPY format held.
  enum class StreamPart { kRow, kHeaderOnly, kTrailer, kMalformed };
  // Splits one message (length bytes at streamRow_) into cells_; for a
  // malformed one, error says what is wrong.
  StreamPart ParseStreamRow(int length, DbDriverError* error);
  void FreeStreamRow() {
    if (streamRow_ != nullptr) PQfreemem(streamRow_);
    streamRow_ = nullptr;
  }
  // Sends the FETCH of the next chunk; its answer is received later.
  DbRc AskChunk(DbDriverError* error);
  // Makes the next chunk the current one; kDbNoData when none remains.
  DbRc NextChunk(DbDriverError* error);
  // The number of rows of the chunk after one of rows rows.
  void SizeNextChunk(const PGresult* chunk, int rows);

  PgSession* session_;
  SqlTranslation sql_;
  std::vector<Oid> types_;     // of the result columns, as the server described them
  bool binary_ = false;        // every column's binary form is decoded here
  bool hasBytea_ = false;
  int format_ = kPgTextFormat; // of the rows of the current result
  std::string portal_;         // name of the open server-side cursor, or empty
  PgResult result_;            // the current chunk
  int row_ = -1;               // current row in the chunk
  int rows_ = 0;               // rows of the current chunk
  int columns_ = 0;
  bool resultSet_ = false;
  bool lastChunk_ = true;      // no FETCH can bring more rows
  uint64_t changes_ = 0;
  uint32_t chunkRows_ = kDbPgFetchChunkRows;  // rows the next FETCH asks for
  // The chunk asked for and not yet received (asked_ rows), the chunk
  // received ahead, or the failure of that FETCH.
  bool inFlight_ = false;
  uint32_t asked_ = 0;
  PgResult ahead_;
  DbDriverError aheadError_;
  uint32_t rowsSincePoll_ = 0;
  // Row serial: decoded values are valid for the row they were made for.
  uint64_t rowSerial_ = 1;
  std::vector<std::string> decoded_;          // bytea values in text form, decoded
  std::vector<uint64_t> decodedRow_;
  std::vector<std::array<char, kPgIntTextSize>> intText_;  // binary integers as text
  // The stream (a binary COPY on the session's stream connection), when the
  // statement runs as one: the current row as libpq handed it over, its
  // values, whether the format's header has been read and the stream ended.
  bool streaming_ = false;
  PGconn* stream_ = nullptr;
  char* streamRow_ = nullptr;
  std::vector<Cell> cells_;
  bool headerSeen_ = false;
  bool streamEnded_ = false;
};

class PgBulk final : public DbDriverBulk {
 public:
  PgBulk(PgSession* session, std::string copy) : session_(session), copy_(std::move(copy)) {}
  DbRc Add(std::span<const DbBulkValue> row, DbDriverError* error) override;
  // Sends what is buffered and waits until every queued chunk is in.
  DbRc Flush(DbDriverError* error) override;

 private:
  // Hands what is buffered to the session's sender.
  DbRc Queue(DbDriverError* error);

  PgSession* session_;
  std::string copy_;    // the COPY statement
  std::string buffer_;  // rows in COPY text format
};

// The thread that sends COPY chunks on the session's connection.  Its jobs
// run in the order given; after a failure the rest are dropped (the
// transaction is lost anyway) and the failure is kept for the caller.
class PgCopySender {
 public:
  explicit PgCopySender(PgSession* session) : session_(session) {}
  ~PgCopySender() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Queues copy with its rows (taken from rows); waits while too much is
  // queued.  False when an earlier job failed (*error says why).
  bool Send(const std::string& copy, std::string* rows, DbDriverError* error);
  // Waits until every queued job has run.  False when one failed (*error
  // says why; the failure is then forgotten).
  bool Wait(DbDriverError* error);

 private:
  struct Job {
    std::string copy;  // the COPY statement (its stream may be gone when the job runs)
    std::string rows;
  };
  void Run();

  PgSession* session_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a job was queued, or one finished
  std::deque<Job> jobs_;
  size_t queuedBytes_ = 0;
  bool busy_ = false;  // a job is running
  bool stop_ = false;
  DbDriverError failure_;
  std::thread thread_;
};

class PgSession final : public DbDriverSession {
 public:
  PgSession(PGconn* conn, std::vector<std::string> secrets)
      : conn_(conn), cancel_(PQgetCancel(conn)), secrets_(std::move(secrets)),
        socket_(PQsocket(conn)), watchdog_(std::make_unique<PgWatchdog>([this] { Sever(); })) {}
  ~PgSession() override {
    watchdog_.reset();  // first: it may shut the sockets down
    sender_.reset();    // before the connection goes
    CloseStreamConnection();
    if (cancel_ != nullptr) PQfreeCancel(cancel_);
    PQfinish(conn_);
  }

  DbEngine Engine() const override { return DbEngine::kPostgres; }
  SqlDialect Dialect() const override { return SqlDialect::kPostgres; }
  bool UsedPassword() const override { return PQconnectionUsedPassword(conn_) != 0; }

  DbRc Prepare(const SqlTranslation& sql, std::unique_ptr<DbDriverStatement>* out,
               DbDriverError* error) override {
    PgCall call(watchdog());
    // Parse and analyse now (an unnamed statement, replaced by the next one),
    // so that errors in the text show at prepare time as on SQLite; the
    // description tells the types of the result columns.
    PGconn* conn = Idle();
    PgResult res(PQprepare(conn, "", sql.text.c_str(), 0, nullptr));
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return Error(res.get(), error);
    PgResult described(PQdescribePrepared(conn, ""));
    if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) return Error(described.get(), error);
    std::vector<Oid> types(static_cast<size_t>(PQnfields(described.get())));
    for (size_t i = 0; i < types.size(); ++i) types[i] = PQftype(described.get(), static_cast<int>(i));
    *out = std::make_unique<PgStatement>(this, sql, std::move(types));
    return kDbOk;
  }

  DbRc Begin(bool snapshot, DbDriverError* error) override {
    PgCall call(watchdog());
    EndStreamTransaction();
    const DbRc rc =
        Command(snapshot ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN", error);
    snapshot_ = rc == kDbOk && snapshot;
    return rc;
  }

  // dbcSetReadAhead: whether queries of a snapshot may stream on a second
  // connection.
  void SetReadAhead(bool allowed) override { streamsAllowed_ = allowed; }

  DbRc BeginSnapshotOf(DbDriverSession* sourceSession, DbDriverError* error) override {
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
    if (source->exportedSnapshot_.empty()) {
      // Not in a savepoint: a snapshot cannot be exported from one.
      PgResult exported(PQexec(source->Idle(), "SELECT pg_catalog.pg_export_snapshot()"));
      if (PQresultStatus(exported.get()) != PGRES_TUPLES_OK || PQntuples(exported.get()) != 1)
        return source->Error(exported.get(), error);
      source->exportedSnapshot_ = PQgetvalue(exported.get(), 0, 0);
    }
    EndStreamTransaction();
    std::string begin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET TRANSACTION SNAPSHOT ";
    if (!AppendLiteral(conn_, source->exportedSnapshot_, &begin)) {
      error->code = kDbErrNoMemory;
      error->text = "the snapshot's name cannot be quoted";
      return error->code;
    }
    PgResult res(PQexec(Idle(), begin.c_str()));
    if (PQresultStatus(res.get()) == PGRES_COMMAND_OK &&
        PQtransactionStatus(conn_) == PQTRANS_INTRANS) {
      snapshot_ = true;
      return kDbOk;
    }
    const DbRc rc = Error(res.get(), error);
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
      PgResult rollback(PQexec(conn_, "ROLLBACK"));
    }
    return rc;
  }

  DbRc Commit(DbDriverError* error) override {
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

  DbRc Rollback(DbDriverError* error) override {
    PgCall call(watchdog());
    EndStreamTransaction();
    return Command("ROLLBACK", error);
  }

  void Break() override {
    breakSent_.store(true);
    char buf[kPgCancelErrorSize];
    if (cancel_ != nullptr) PQcancel(cancel_, buf, sizeof buf);
    std::lock_guard<std::mutex> lock(streamCancelMutex_);
    if (streamCancel_ != nullptr) PQcancel(streamCancel_, buf, sizeof buf);
  }

  // The stream connection for statement, in the snapshot of this session's
  // transaction and acting as its current role, or null when the statement
  // is to run as a cursor here: outside a snapshot transaction (a
  // transaction that may write must read its own writes, which only its own
  // connection sees), while another statement streams, or when the stream
  // connection cannot be had (the cursor serves as well, only slower).
  // Null with failed->code set when the main connection failed.
  // REQUIRES: the main connection is free (Idle was called).
  PGconn* TakeStream(PgStatement* statement, DbDriverError* failed) {
    if (!snapshot_ || !streamsAllowed_ || streamUser_ != nullptr || streamUnavailable_)
      return nullptr;
    if (PQtransactionStatus(conn_) != PQTRANS_INTRANS) return nullptr;
    if (stream_ == nullptr && !OpenStreamConnection()) {
      streamUnavailable_ = true;
      return nullptr;
    }
    if (!streamInSnapshot_ && !ShareSnapshot(failed)) return nullptr;
    streamUser_ = statement;
    return stream_;
  }
  // The stream of statement has ended; its connection is free again.
  void ReleaseStream(PgStatement* statement) {
    if (streamUser_ == statement) streamUser_ = nullptr;
  }
  // Closes the stream connection, ending whatever runs on it: the way to stop
  // a COPY before its end, and what follows a failed one.  The next stream
  // opens a new connection.
  void DropStream() {
    streamUser_ = nullptr;
    CloseStreamConnection();
  }

  DbRc BulkOpen(std::string_view table, std::span<const std::string_view> columns, bool frozen,
                std::unique_ptr<DbDriverBulk>* out, DbDriverError*) override {
    std::string copy = "COPY " + std::string(table) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) copy += ", ";
      copy += columns[i];
    }
    copy += frozen ? ") FROM STDIN (FREEZE)" : ") FROM STDIN";
    *out = std::make_unique<PgBulk>(this, std::move(copy));
    return kDbOk;
  }

  DbRc PasswordVerifier(std::string_view role, std::string_view password, std::string* verifier,
                        DbDriverError* error) override {
    PgCall call(watchdog());
    const std::string roleText(role);
    const std::string passwordText(password);
    // Null algorithm: the server's password_encryption setting decides.
    char* made = PQencryptPasswordConn(Idle(), passwordText.c_str(), roleText.c_str(), nullptr);
    if (made == nullptr) {
      error->code = kDbErrExecute;
      error->text = "the password verifier could not be made";
      return error->code;
    }
    *verifier = made;
    PQfreemem(made);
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

  // The connection, free for a command: a chunk in flight is received first,
  // and the COPY chunks queued are sent.  A failed COPY stays for the next
  // bulk call to report.
  PGconn* Idle() {
    Settle();
    if (sender_ != nullptr) {
      DbDriverError failed;
      if (!sender_->Wait(&failed)) copyFailure_ = failed;
    }
    return conn_;
  }

  // The sender of COPY chunks, made at the first.
  PgCopySender* Sender() {
    if (sender_ == nullptr) sender_ = std::make_unique<PgCopySender>(this);
    return sender_.get();
  }
  // A COPY failure that Idle met, once.
  bool TakeCopyFailure(DbDriverError* error) {
    if (copyFailure_.code == kDbOk) return false;
    *error = copyFailure_;
    copyFailure_ = DbDriverError();
    return true;
  }

  // Runs one COPY FROM STDIN with rows on the connection.
  // REQUIRES: the connection is free (the sender's thread, or Idle).
  DbRc CopyIn(const std::string& copy, const std::string& rows, DbDriverError* error) {
    PgResult start(PQexec(conn_, copy.c_str()));
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) return Error(start.get(), error);
    const bool sent = PQputCopyData(conn_, rows.data(), static_cast<int>(rows.size())) == 1;
    PQputCopyEnd(conn_, sent ? nullptr : "the client could not send the rows");
    DbRc rc = kDbOk;
    while (PGresult* raw = PQgetResult(conn_)) {
      PgResult res(raw);
      if (rc == kDbOk && PQresultStatus(raw) != PGRES_COMMAND_OK) rc = Error(raw, error);
    }
    return rc;
  }
  PGconn* conn() const { return conn_; }

  // Receives the chunk in flight, if any, for the statement that asked.
  void Settle() {
    if (inFlight_ == nullptr) return;
    PgStatement* asking = inFlight_;
    inFlight_ = nullptr;
    asking->ReceiveChunk();
  }
  // Records that statement has a FETCH in flight.
  // REQUIRES: nothing else is in flight (Idle was called).
  void SetInFlight(PgStatement* statement) { inFlight_ = statement; }
  // Reads what has arrived of the answer in flight without waiting, so that
  // the server can go on sending.
  void Poll() {
    if (inFlight_ == nullptr) return;
    if (PQconsumeInput(conn_) == 1) PQisBusy(conn_);
  }

  // The error of every call once the watchdog severed the connections.
  DbRc Hung(DbDriverError* error) const {
    error->code = kDbErrTimeout;
    error->text = "the server sent nothing for " + std::to_string(watchdog_->bound() / 1000) +
                  " s, longer than its statement timeout allows: it is taken as hung, and the "
                  "connection was closed";
    return error->code;
  }

  // Shuts the session's sockets down (the watchdog's thread): libpq's
  // waits on them end, and every later call fails.
  void Sever() {
    if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(streamCancelMutex_);
    if (streamSocket_ >= 0) shutdown(streamSocket_, SHUT_RDWR);
  }

  // A statement cancelled by the server itself, not by dbcBreak, passed its
  // statement timeout (or was cancelled by another session, which the
  // server's text then says).
  DbRc CancelCause(DbRc code) const {
    if (code != kDbCancelled) return code;
    return breakSent_.exchange(false) ? kDbCancelled : kDbErrTimeout;
  }

  // Fills error from a failed result (or the connection) and returns its code.
  DbRc Error(const PGresult* res, DbDriverError* error) const {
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
    if (PQstatus(conn_) == CONNECTION_BAD) code = kDbErrConnectionLost;
    error->code = code;
    error->text = Scrub(std::move(text));
    return code;
  }

  std::string Scrub(std::string text) const {
    for (const std::string& secret : secrets_) {
      if (secret.empty()) continue;
      for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), kRedacted);
        at += kRedacted.size();
      }
    }
    return text;
  }

  // True when a CLOSE can be sent (the connection is not inside a failed
  // transaction, where every command but ROLLBACK fails).
  bool CanSendClose() const {
    const PGTransactionStatusType t = PQtransactionStatus(conn_);
    return t == PQTRANS_IDLE || t == PQTRANS_INTRANS;
  }

  bool InTransaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

  std::string NextPortalName() { return "korvex_c" + std::to_string(++portals_); }

  DbRc Command(const char* sql, DbDriverError* error) {
    PgCall call(watchdog());
    PgResult res(PQexec(Idle(), sql));
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return Error(res.get(), error);
    return kDbOk;
  }

  // Applies the default statement timeout (ApplyStatementTimeoutSql) and
  // bounds the calls from then on by the timeout in effect.
  DbRc ApplyStatementTimeout(DbDriverError* error) {
    int64_t millis = 0;
    {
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

  PgWatchdog* watchdog() { return watchdog_.get(); }

  // Fills error from a failed result of the stream connection.
  DbRc StreamError(const PGresult* res, DbDriverError* error) const {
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

 private:
  // Opens the stream connection with the parameters of the main one (libpq
  // reports them, password included, for exactly this), to the server the
  // main one reached: of a list of hosts, another may hold other data, and
  // could not import the snapshot.
  bool OpenStreamConnection() {
    PQconninfoOption* options = PQconninfo(conn_);
    if (options == nullptr) return false;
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
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    PQconninfoFree(options);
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
    if (ok) {
      // A standby may refuse to export a snapshot, and a refusal would cost
      // the main connection its transaction: streams are for primaries.
      PgResult res(PQexec(conn, "SELECT pg_catalog.pg_is_in_recovery()"));
      ok = PQresultStatus(res.get()) == PGRES_TUPLES_OK && PQntuples(res.get()) == 1 &&
           std::string_view(PQgetvalue(res.get(), 0, 0)) == "f";
    }
    if (!ok) {
      PQfinish(conn);
      return false;
    }
    std::lock_guard<std::mutex> lock(streamCancelMutex_);
    stream_ = conn;
    streamCancel_ = PQgetCancel(conn);
    streamSocket_ = PQsocket(conn);
    return true;
  }

  void CloseStreamConnection() {
    std::lock_guard<std::mutex> lock(streamCancelMutex_);
    if (streamCancel_ != nullptr) PQfreeCancel(streamCancel_);
    streamCancel_ = nullptr;
    streamSocket_ = -1;
    if (stream_ != nullptr) PQfinish(stream_);
    stream_ = nullptr;
    streamInSnapshot_ = false;
  }

  // Gives the stream connection the snapshot of the main connection's
  // transaction (pg_export_snapshot), its current role and search path, so
  // that what it reads is what a cursor here would read.  False when the
  // stream connection cannot take them (the statement then runs as a
  // cursor), or when the main connection failed (*failed says why; its
  // transaction is then lost, as after any failed statement).
  bool ShareSnapshot(DbDriverError* failed) {
    // Not in a savepoint: a snapshot cannot be exported from one.
    PgResult shared(PQexec(conn_,
                           "SELECT pg_catalog.pg_export_snapshot(), current_user, "
                           "pg_catalog.current_setting('search_path')"));
    if (PQresultStatus(shared.get()) != PGRES_TUPLES_OK || PQntuples(shared.get()) != 1 ||
        PQnfields(shared.get()) != 3) {
      Error(shared.get(), failed);
      return false;
    }
    const std::string snapshot = PQgetvalue(shared.get(), 0, 0);
    const std::string role = PQgetvalue(shared.get(), 0, 1);
    const std::string searchPath = PQgetvalue(shared.get(), 0, 2);
    std::string begin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET TRANSACTION SNAPSHOT ";
    bool quoted = AppendLiteral(stream_, snapshot, &begin);
    begin += "; SET LOCAL ROLE ";
    if (char* id = PQescapeIdentifier(stream_, role.data(), role.size())) {
      begin += id;
      PQfreemem(id);
    } else {
      quoted = false;
    }
    begin += "; SELECT pg_catalog.set_config('search_path', ";
    quoted = quoted && AppendLiteral(stream_, searchPath, &begin);
    begin += ", true)";
    if (quoted) {
      PgResult res(PQexec(stream_, begin.c_str()));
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

  // Whether two connections reached the same server (the host, address and
  // port libpq reports for each).
  static bool SameServer(PGconn* a, PGconn* b) {
    const auto text = [](const char* value) { return std::string_view(value != nullptr ? value : ""); };
    return text(PQhost(a)) == text(PQhost(b)) && text(PQhostaddr(a)) == text(PQhostaddr(b)) &&
           text(PQport(a)) == text(PQport(b));
  }

  // Ends the stream connection's transaction with the main one's.
  void EndStreamTransaction() {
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

 public:
  // Appends value as a string literal for conn; false when libpq cannot
  // quote it (an encoding error, no memory).
  static bool AppendLiteral(PGconn* conn, std::string_view value, std::string* out) {
    char* literal = PQescapeLiteral(conn, value.data(), value.size());
    if (literal == nullptr) return false;
    *out += literal;
    PQfreemem(literal);
    return true;
  }

 private:
  PGconn* conn_;
  PGcancel* cancel_;
  mutable std::atomic<bool> breakSent_{false};  // dbcBreak asked since the last cancelled call
  std::vector<std::string> secrets_;
  const int socket_;  // conn_'s, for Sever
  uint64_t portals_ = 0;
  PgStatement* inFlight_ = nullptr;  // whose FETCH is on the connection
  std::unique_ptr<PgCopySender> sender_;
  DbDriverError copyFailure_;
  // The stream connection: a second connection on which a query of a
  // snapshot transaction runs as one binary COPY, in the same snapshot.
  bool snapshot_ = false;            // the open transaction is a read snapshot
  std::string exportedSnapshot_;     // its name, once exported to other sessions
  PGconn* stream_ = nullptr;
  PGcancel* streamCancel_ = nullptr;  // guarded by streamCancelMutex_ (Break)
  int streamSocket_ = -1;             // guarded by streamCancelMutex_ (Sever)
  std::mutex streamCancelMutex_;
  bool streamInSnapshot_ = false;    // stream_ is in the snapshot of the open transaction
  bool streamUnavailable_ = false;   // it could not be opened: not tried again
  bool streamsAllowed_ = true;       // dbcSetReadAhead
  PgStatement* streamUser_ = nullptr;
  // Last: it may call Sever until it is gone (the destructor ends it first).
  std::unique_ptr<PgWatchdog> watchdog_;
};

bool PgCopySender::Send(const std::string& copy, std::string* rows, DbDriverError* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.wait(lock, [&] { return queuedBytes_ < kPgCopyQueueBytes || failure_.code != kDbOk; });
  if (failure_.code != kDbOk) {
    *error = failure_;
    return false;
  }
  queuedBytes_ += rows->size();
  jobs_.push_back(Job{copy, std::move(*rows)});
  rows->clear();
  lock.unlock();
  wake_.notify_all();
  return true;
}

bool PgCopySender::Wait(DbDriverError* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [&] { return (jobs_.empty() && !busy_) || failure_.code != kDbOk; });
  // After a failure the jobs left are dropped; wait for the one running.
  wake_.wait(lock, [&] { return !busy_; });
  if (failure_.code == kDbOk) return true;
  *error = failure_;
  failure_ = DbDriverError();
  return false;
}

void PgCopySender::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    if (stop_) return;  // the session ends: what is left is never committed
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    queuedBytes_ -= job.rows.size();
    if (failure_.code != kDbOk) {  // the transaction is lost: nothing more is sent
      wake_.notify_all();
      continue;
    }
    busy_ = true;
    lock.unlock();
    DbDriverError error;
    const DbRc rc = session_->CopyIn(job.copy, job.rows, &error);
    job.rows = std::string();
    lock.lock();
    busy_ = false;
    if (rc != kDbOk && failure_.code == kDbOk) failure_ = error;
    wake_.notify_all();
  }
}

DbRc PgStatement::Execute(const DbParamResolver& params, DbDriverError* error) {
  PgCall call(session_->watchdog());
  Reset();
  resultSet_ = false;
  changes_ = 0;
  std::vector<std::string> storage(sql_.parameters.size());
  std::vector<const char*> values(sql_.parameters.size(), nullptr);
  for (size_t i = 0; i < sql_.parameters.size(); ++i) {
    DbParamValue v;
    if (DbRc rc = params(sql_.parameters[i], &v, error); rc != kDbOk) return rc;
    if (v.null) continue;
    storage[i] = v.isInt ? std::to_string(v.integer) : std::string(v.text);
    values[i] = storage[i].c_str();
  }
  PGconn* conn = session_->Idle();
  std::string text;
  const bool query = sql_.kind == SqlStatementKind::kQuery;
  if (query && binary_) {
    if (DbRc rc = StartStream(values, error); rc != kDbOk || streaming_) return rc;
  }
  std::string portal;
  if (query) {
    portal = session_->NextPortalName();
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
    portal_ = std::move(portal);
    resultSet_ = true;
    lastChunk_ = false;
    chunkRows_ = hasBytea_ ? kPgMinChunkRows : kDbPgFetchChunkRows;
    return kDbOk;
  }
  if (status == PGRES_TUPLES_OK) {  // e.g. INSERT ... RETURNING: one chunk, in memory
    resultSet_ = true;
    result_ = std::move(res);
    format_ = format;
    columns_ = PQnfields(result_.get());
    rows_ = PQntuples(result_.get());
    row_ = -1;
    lastChunk_ = true;
    return kDbOk;
  }
  int64_t changed = 0;
  changes_ = dbParseInteger(PQcmdTuples(res.get()), &changed) ? static_cast<uint64_t>(changed) : 0;
  return kDbOk;
}

DbRc PgStatement::AskChunk(DbDriverError* error) {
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
    const auto [end, ec] = std::to_chars(begin, begin + intText_[c].size(), v);
    return std::string_view(begin, ec == std::errc() ? static_cast<size_t>(end - begin) : 0);
  }
  if (type != kPgBytea) return Raw(column);
  if (decoded_.size() <= c) {
    decoded_.resize(c + 1);
    decodedRow_.resize(c + 1, 0);
  }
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

void PgStatement::Reset() {
  PgCall call(session_->watchdog());
  // Keep the column count: a result ended early still describes its columns.
  if (streaming_) AbandonStream();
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

// The text of sql with its parameters $1, $2, ... replaced by values as
// string literals (null: NULL), for a COPY, which takes no parameters.  An
// untyped literal is what an untyped text parameter is to the server, so the
// statement means the same.  Literals, quoted names and comments are copied
// as they are; false for what this scan does not follow (an escape string,
// a dollar-quoted string, a second statement), which then runs as a cursor.
bool InlineParameters(PGconn* conn, std::string_view sql, const std::vector<const char*>& values,
                      std::string* out) {
  auto identChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || static_cast<unsigned char>(c) >= 0x80;
  };
  size_t end = sql.size();
  while (end > 0 && (sql[end - 1] == ';' || sql[end - 1] == ' ' || sql[end - 1] == '\n' ||
                     sql[end - 1] == '\t' || sql[end - 1] == '\r'))
    --end;
  sql = sql.substr(0, end);
  out->clear();
  out->reserve(sql.size() + 64);
  size_t i = 0;
  // Copies from i through the closing quote (a doubled quote does not close).
  auto copyQuoted = [&](char quote) {
    size_t j = i + 1;
    for (;;) {
      if (j >= sql.size()) return false;
      if (sql[j] == quote) {
        if (j + 1 < sql.size() && sql[j + 1] == quote) {
          j += 2;
          continue;
        }
        break;
      }
      ++j;
    }
    out->append(sql.substr(i, j + 1 - i));
    i = j + 1;
    return true;
  };
  while (i < sql.size()) {
    const char c = sql[i];
    const bool afterIdent = i > 0 && identChar(sql[i - 1]);
    if (c == '\'') {
      // E'...' takes backslash escapes, which this scan does not follow.
      if (afterIdent && (sql[i - 1] == 'e' || sql[i - 1] == 'E')) return false;
      if (!copyQuoted('\'')) return false;
    } else if (c == '"') {
      if (!copyQuoted('"')) return false;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const size_t eol = sql.find('\n', i);
      const size_t stop = eol == std::string_view::npos ? sql.size() : eol;
      out->append(sql.substr(i, stop - i));
      i = stop;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t j = i + 2;
      int depth = 1;  // comments nest
      while (j < sql.size() && depth > 0) {
        if (sql[j] == '/' && j + 1 < sql.size() && sql[j + 1] == '*') {
          ++depth;
          j += 2;
        } else if (sql[j] == '*' && j + 1 < sql.size() && sql[j + 1] == '/') {
          --depth;
          j += 2;
        } else {
          ++j;
        }
      }
      if (depth > 0) return false;
      out->append(sql.substr(i, j - i));
      i = j;
    } else if (c == '$' && !afterIdent) {
      size_t j = i + 1;
      size_t number = 0;
      while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9' && number <= values.size()) {
        number = number * 10 + static_cast<size_t>(sql[j] - '0');
        ++j;
      }
      if (j == i + 1 || number == 0 || number > values.size()) return false;  // $tag$ or unknown
      if (j < sql.size() && identChar(sql[j])) return false;
      const char* value = values[number - 1];
      if (value == nullptr) {
        *out += "NULL";
      } else if (!PgSession::AppendLiteral(conn, value, out)) {
        return false;
      }
      i = j;
    } else if (c == ';') {
      return false;
    } else {
      *out += c;
      ++i;
    }
  }
  return true;
}

DbRc PgStatement::StartStream(const std::vector<const char*>& values, DbDriverError* error) {
  DbDriverError failed;
  PGconn* stream = session_->TakeStream(this, &failed);
  if (failed.code != kDbOk) {
    *error = failed;
    return failed.code;
  }
  if (stream == nullptr) return kDbOk;
  std::string inlined;
  if (!InlineParameters(stream, sql_.text, values, &inlined)) {
    session_->ReleaseStream(this);
    return kDbOk;
  }
  const std::string copy = "COPY (" + inlined + ") TO STDOUT (FORMAT binary)";
  PgResult res(PQexec(stream, copy.c_str()));
  if (PQresultStatus(res.get()) != PGRES_COPY_OUT) {
    const DbRc rc = session_->StreamError(res.get(), error);
    session_->DropStream();  // its transaction failed with the statement
    return rc;
  }
  streaming_ = true;
  stream_ = stream;
  headerSeen_ = false;
  streamEnded_ = false;
  cells_.assign(static_cast<size_t>(columns_), Cell());
  format_ = kPgBinaryFormat;
  resultSet_ = true;
  lastChunk_ = true;
  return kDbOk;
}

PgStatement::StreamPart PgStatement::ParseStreamRow(int length, DbDriverError* error) {
  // The header of the binary format: its signature, a flags word and the
  // length of an extension area, ahead of the first row.
  static constexpr char kSignature[] = "PGCOPY\n\377\r\n";
  constexpr size_t kSignatureSize = sizeof kSignature;  // its NUL is part of it
  constexpr size_t kHeaderFixedSize = kSignatureSize + 8;
  const char* bytes = streamRow_;
  size_t at = 0;
  const size_t size = static_cast<size_t>(length);
  auto fail = [&](const char* why) {
    error->code = kDbErrExecute;
    error->text = std::string("the server's COPY data is malformed: ") + why;
    return StreamPart::kMalformed;
  };
  auto read32 = [&](uint32_t* v) {
    if (size - at < 4) return false;
    *v = (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
    at += 4;
    return true;
  };
  if (!headerSeen_) {
    if (size < kHeaderFixedSize || std::memcmp(bytes, kSignature, kSignatureSize) != 0)
      return fail("no header");
    at = kSignatureSize + 4;  // the flags: no bit this reader needs
    uint32_t extension = 0;
    read32(&extension);
    if (extension > size - at) return fail("a cut header");
    at += extension;
    headerSeen_ = true;
    if (at == size) return StreamPart::kHeaderOnly;
  }
  if (size - at < 2) return fail("a row without its field count");
  const int16_t fields = static_cast<int16_t>(
      (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]));
  at += 2;
  if (fields == -1) return at == size ? StreamPart::kTrailer : fail("bytes after the trailer");
  if (fields != columns_) return fail("a row with another number of columns");
  for (Cell& cell : cells_) {
    uint32_t n = 0;
    if (!read32(&n)) return fail("a cut row");
    if (n == UINT32_MAX) {  // -1: null
      cell.length = -1;
      continue;
    }
    if (n > size - at || n > static_cast<uint32_t>(INT32_MAX)) return fail("a cut value");
    cell.offset = static_cast<uint32_t>(at);
    cell.length = static_cast<int32_t>(n);
    at += n;
  }
  if (at != size) return fail("bytes after the last value of a row");
  return StreamPart::kRow;
}

DbRc PgStatement::NextStreamRow(DbDriverError* error) {
  for (;;) {
    FreeStreamRow();
    const int length = PQgetCopyData(stream_, &streamRow_, 0);
    if (length > 0) {
      ++rowSerial_;
      StreamPart part = StreamPart::kMalformed;
      if (streamEnded_) {
        error->code = kDbErrExecute;
        error->text = "the server's COPY data is malformed: rows after the trailer";
      } else {
        part = ParseStreamRow(length, error);
      }
      if (part == StreamPart::kRow) return kDbOk;
      if (part == StreamPart::kHeaderOnly) continue;
      if (part == StreamPart::kTrailer) {
        streamEnded_ = true;  // the end of the COPY follows
        continue;
      }
      AbandonStream();
      Reset();
      return error->code;
    }
    // -1: the COPY is over, and its result says how it went; -2: it broke.
    DbRc rc = kDbOk;
    while (PGresult* raw = PQgetResult(stream_)) {
      PgResult res(raw);
      if (rc == kDbOk && PQresultStatus(raw) != PGRES_COMMAND_OK)
        rc = session_->StreamError(raw, error);
    }
    if (rc == kDbOk && length == -2) rc = session_->StreamError(nullptr, error);
    if (rc == kDbOk && !streamEnded_) {
      error->code = rc = kDbErrExecute;
      error->text = "the server's COPY data is malformed: no trailer";
    }
    if (rc != kDbOk) {
      AbandonStream();  // the stream connection's transaction failed with it
      Reset();
      return rc;
    }
    streaming_ = false;
    stream_ = nullptr;
    session_->ReleaseStream(this);
    Reset();
    return kDbNoData;
  }
}

void PgStatement::AbandonStream() {
  FreeStreamRow();
  // A stream read to its end has given its connection back already.
  if (streaming_) session_->DropStream();
  streaming_ = false;
  stream_ = nullptr;
}

// Whether c must be escaped in COPY text (or, NUL, cannot stand there).
bool NeedsCopyEscape(unsigned char c) {
  return c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\0';
}

DbRc PgBulk::Add(std::span<const DbBulkValue> row, DbDriverError* error) {
  PgCall call(session_->watchdog());
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t rowStart = buffer_.size();
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) buffer_ += '\t';
    const DbBulkValue& v = row[i];
    switch (v.kind) {
      case DbBulkValue::kNull: buffer_ += "\\N"; break;
      case DbBulkValue::kInt: {
        char digits[kPgIntTextSize];
        const auto made = std::to_chars(digits, digits + sizeof digits, v.integer);
        buffer_.append(digits, made.ptr);
        break;
      }
      case DbBulkValue::kText: {
        // Runs without a character to escape go in whole.
        const std::string_view text = v.bytes;
        size_t run = 0;
        for (size_t k = 0; k < text.size(); ++k) {
          const unsigned char c = static_cast<unsigned char>(text[k]);
          if (!NeedsCopyEscape(c)) continue;
          if (c == '\0') {
            buffer_.resize(rowStart);  // no half row goes to the server
            error->code = kDbErrValue;
            error->text = "a text value holds a NUL byte";
            return error->code;
          }
          buffer_.append(text.substr(run, k - run));
          buffer_ += '\\';
          buffer_ += c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '\\';
          run = k + 1;
        }
        buffer_.append(text.substr(run));
        break;
      }
      case DbBulkValue::kBinary: {
        buffer_ += "\\\\x";  // bytea hex input, its backslash escaped for COPY
        size_t at = buffer_.size();
        buffer_.resize(at + 2 * v.bytes.size());
        for (unsigned char b : v.bytes) {
          buffer_[at++] = kHex[b >> 4];
          buffer_[at++] = kHex[b & 0xf];
        }
        break;
      }
    }
  }
  buffer_ += '\n';
  if (buffer_.size() >= kDbBulkChunkBytes) return Queue(error);
  return kDbOk;
}

DbRc PgBulk::Queue(DbDriverError* error) {
  if (session_->TakeCopyFailure(error)) return error->code;
  if (buffer_.empty()) return kDbOk;
  if (!session_->Sender()->Send(copy_, &buffer_, error)) return error->code;
  // The chunk went with its room: take the room of the next at once rather
  // than growing to it step by step.
  buffer_.reserve(kDbBulkChunkBytes);
  return kDbOk;
}

DbRc PgBulk::Flush(DbDriverError* error) {
  PgCall call(session_->watchdog());
  if (DbRc rc = Queue(error); rc != kDbOk) return rc;
  session_->Idle();
  if (session_->TakeCopyFailure(error)) return error->code;
  return kDbOk;
}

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

// The password named inside the connect string, if any; false when libpq
// cannot read the string at all.
bool ConnectStringPassword(const std::string& connect, std::string* password) {
  char* err = nullptr;
  PQconninfoOption* options = PQconninfoParse(connect.c_str(), &err);
  if (err != nullptr) PQfreemem(err);
  if (options == nullptr) return false;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val != nullptr) *password = o->val;
  }
  PQconninfoFree(options);
  return true;
}

// The value of keyword in a connect string; "" when it names none or libpq
// cannot read the string.
std::string ConnectStringValue(const std::string& connect, std::string_view keyword) {
  char* err = nullptr;
  PQconninfoOption* options = PQconninfoParse(connect.c_str(), &err);
  if (err != nullptr) PQfreemem(err);
  if (options == nullptr) return "";
  std::string value;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (keyword == o->keyword && o->val != nullptr) value = o->val;
  }
  PQconninfoFree(options);
  return value;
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
  return ConnectStringValue(std::string(connect), "user");
}

DbRc dbPgLogon(std::string_view user, std::string_view password, std::string_view connect,
               bool overrideUser, std::unique_ptr<DbDriverSession>* out, DbDriverError* error) {
  const std::string conninfo(connect);
  const std::string userText(user);
  const std::string passwordText(password);
  std::vector<std::string> secrets;
  if (!passwordText.empty()) secrets.push_back(passwordText);
  std::string inString;
  if (!ConnectStringPassword(conninfo, &inString)) {
    // libpq's own complaint may quote a piece of the string (and so of a password).
    error->code = kDbErrConnect;
    error->text = "the PostgreSQL connect string is malformed";
    return error->code;
  }
  if (!inString.empty()) secrets.push_back(inString);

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
  auto session = std::make_unique<PgSession>(conn, std::move(secrets));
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
    error->text = session->Scrub("PostgreSQL logon failed: " + text);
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
