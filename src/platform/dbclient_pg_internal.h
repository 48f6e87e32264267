// Pieces of the PostgreSQL driver shared by its own source files only
// (dbclient_pg.cpp tells how the driver works).
#ifndef KORVEX_PLATFORM_DBCLIENT_PG_INTERNAL_H_
#define KORVEX_PLATFORM_DBCLIENT_PG_INTERNAL_H_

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
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dbclient_driver.h"

namespace dbpg_internal {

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
// COPY data made and not yet sent, at most (or one chunk of any size); the
// maker waits beyond it.  One chunk waits while another is sent: the maker
// and the server each have one to work on.
constexpr size_t kPgCopyQueueBytes = kDbBulkChunkBytes;
// The memory of the rows of all open bulk streams of a session not yet
// handed to the sender, at most: beyond it the largest stream's rows go as
// a chunk of their own, shorter than kDbBulkChunkBytes.  A load writes some fourteen
// tables at once; each filling its own chunk of kDbBulkChunkBytes held up
// to 56 MB.
constexpr size_t kPgBulkBufferedBytes = 2 * kDbBulkChunkBytes;
// The first room of a bulk stream's rows (a power of two, as
// kDbBulkChunkBytes is).
constexpr size_t kPgBulkFirstBytes = 64 * 1024;
static_assert((kDbBulkChunkBytes & (kDbBulkChunkBytes - 1)) == 0 &&
              kDbBulkChunkBytes % kPgBulkFirstBytes == 0);
// A chunk goes into libpq's buffer this many bytes at a time, so that the
// buffer, which libpq keeps at its largest, stays small (a whole chunk at
// once grew it to twice the chunk).
constexpr size_t kPgCopyPieceBytes = 256 * 1024;
// The first server version (PQserverVersion) whose hot standbys export
// snapshots: from it on, a read snapshot streams on a standby too.
constexpr int kPgStandbyExportVersion = 100000;
// Set in every read snapshot's transaction (its stream's too): the export
// reads in entry-id order on as many connections as it wants already, and
// a plan's parallel workers and compiled expressions cost more than they
// bring to its statements (1M entries, a chunk of 2,048 of them read by one
// worker: 73 ms with a parallel sort and 8 ms of JIT, 24 ms without).
constexpr char kPgSnapshotSettings[] =
    "; SET LOCAL max_parallel_workers_per_gather = 0; SET LOCAL jit = off";
// A stream left before its end is read on to its end when what is left has
// arrived within these bytes and waits (a one-row answer read without its
// trailer: a count, a largest id), so that its connection serves the next
// statement; otherwise the connection is closed (a COPY cannot be stopped).
// Opening a stream connection again costs a logon (some 15 ms over TCP).
constexpr size_t kPgStreamDrainBytes = 64 * 1024;
constexpr int kPgStreamDrainWaitMillis = 5;
constexpr int kPgStreamDrainWaits = 4;

// A clear copy of a password (or of a text that may hold one, a connect
// string): wiped when it goes, so that freed memory keeps no password.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : text_(text) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Wipe(); }
  // Replaces the text (the old one wiped first).
  void Assign(const char* text) {
    Wipe();
    text_ = text;
  }
  void Wipe() {
    explicit_bzero(text_.data(), text_.size());
    text_.clear();
  }
  const std::string& str() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// Wipes and frees what PQconninfo or PQconninfoParse gave: its password
// option is a clear copy of the password.
inline void FreeConninfo(PQconninfoOption* options) {
  if (options == nullptr) return;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr && std::string_view(o->keyword) == "password")
      explicit_bzero(o->val, std::strlen(o->val));
  }
  PQconninfoFree(options);
}

// text with every occurrence of each non-empty secret replaced by kRedacted.
std::string ScrubSecrets(std::string text, std::initializer_list<std::string_view> secrets);

struct PgResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

// The code of a failed statement from its SQLSTATE.
DbRc MapSqlState(std::string_view state);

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
inline int64_t HungBoundMillis(int64_t statementTimeout) {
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
std::string ApplyStatementTimeoutSql();

inline bool IsIntType(Oid type) { return type == kPgInt2 || type == kPgInt4 || type == kPgInt8; }

// Types whose binary form this driver reads: integers, bytea, and the texts,
// whose binary form is their text.
inline bool DecodesBinary(Oid type) {
  return IsIntType(type) || type == kPgBytea || type == kPgText || type == kPgVarchar ||
         type == kPgBpchar || type == kPgName || type == kPgChar;
}

// A big-endian two's complement integer of 2, 4 or 8 bytes.
inline bool DecodeBinaryInt(const char* bytes, int length, int64_t* value) {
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
  // Ends a stream that has not reached its end, read on to its end when the
  // rest is short (kPgStreamDrainBytes) and its connection kept; otherwise
  // as AbandonStream.
  void EndStreamEarly();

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
  PgBulk(PgSession* session, std::string copy);
  ~PgBulk() override;
  DbRc Add(std::span<const DbBulkValue> row, DbDriverError* error) override;
  // Sends what is buffered and waits until every queued chunk is in.
  DbRc Flush(DbDriverError* error) override;

  // The memory its buffered rows take.
  size_t Held() const { return buffer_.capacity(); }
  // Hands what is buffered to the session's sender.
  DbRc Queue(DbDriverError* error);

 private:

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
  explicit PgSession(PGconn* conn)
      : conn_(conn), cancel_(PQgetCancel(conn)),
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
               DbDriverError* error) override;

  DbRc Begin(bool snapshot, DbDriverError* error) override;

  // dbcSetReadAhead: whether queries of a snapshot may stream on a second
  // connection.
  void SetReadAhead(bool allowed) override { streamsAllowed_ = allowed; }

  DbRc BeginSnapshotOf(DbDriverSession* sourceSession, DbDriverError* error) override;

  DbRc Commit(DbDriverError* error) override;

  DbRc Rollback(DbDriverError* error) override;

  void Break() override;

  // The stream connection for statement, in the snapshot of this session's
  // transaction and acting as its current role, or null when the statement
  // is to run as a cursor here: outside a snapshot transaction (a
  // transaction that may write must read its own writes, which only its own
  // connection sees), while another statement streams, or when the stream
  // connection cannot be had (the cursor serves as well, only slower).
  // Null with failed->code set when the main connection failed.
  // REQUIRES: the main connection is free (Idle was called).
  PGconn* TakeStream(PgStatement* statement, DbDriverError* failed);
  // The stream of statement has ended; its connection is free again.
  void ReleaseStream(PgStatement* statement);
  // Closes the stream connection, ending whatever runs on it: the way to stop
  // a COPY before its end, and what follows a failed one.  The next stream
  // opens a new connection.
  void DropStream();

  DbRc BulkOpen(std::string_view table, std::span<const std::string_view> columns, bool frozen,
                std::unique_ptr<DbDriverBulk>* out, DbDriverError*) override;

  DbRc PasswordVerifier(std::string_view role, std::string_view password, std::string* verifier,
                        DbDriverError* error) override;

  // The connection, free for a command: a chunk in flight is received first,
  // and the COPY chunks queued are sent.  A failed COPY stays for the next
  // bulk call to report.
  PGconn* Idle();

  // The sender of COPY chunks, made at the first.
  PgCopySender* Sender();
  // The open bulk streams, and the memory they hold (kPgBulkBufferedBytes).
  void AddBulk(PgBulk* bulk) { bulks_.push_back(bulk); }
  void RemoveBulk(PgBulk* bulk);
  // Counts bytes more (or fewer) held; beyond kPgBulkBufferedBytes the
  // largest stream is queued.
  DbRc BulkBuffered(std::ptrdiff_t bytes, DbDriverError* error);
  // A COPY failure that Idle met, once.
  bool TakeCopyFailure(DbDriverError* error);

  // Runs one COPY FROM STDIN with rows on the connection.
  // REQUIRES: the connection is free (the sender's thread, or Idle).
  DbRc CopyIn(const std::string& copy, const std::string& rows, DbDriverError* error);
  PGconn* conn() const { return conn_; }

  // Receives the chunk in flight, if any, for the statement that asked.
  void Settle();
  // Records that statement has a FETCH in flight.
  // REQUIRES: nothing else is in flight (Idle was called).
  void SetInFlight(PgStatement* statement) { inFlight_ = statement; }
  // Reads what has arrived of the answer in flight without waiting, so that
  // the server can go on sending.
  void Poll();

  // The error of every call once the watchdog severed the connections.
  DbRc Hung(DbDriverError* error) const;

  // Shuts the session's sockets down (the watchdog's thread): libpq's
  // waits on them end, and every later call fails.
  void Sever();

  // A statement cancelled by the server itself, not by dbcBreak, passed its
  // statement timeout (or was cancelled by another session, which the
  // server's text then says).
  DbRc CancelCause(DbRc code) const;

  // Fills error from a failed result (or the connection) and returns its code.
  DbRc Error(const PGresult* res, DbDriverError* error) const;

  // text cleaned of the session's password (libpq's own copy, PQpass: the
  // session keeps none of its own).
  std::string Scrub(std::string text) const;

  // True when a CLOSE can be sent (the connection is not inside a failed
  // transaction, where every command but ROLLBACK fails).
  bool CanSendClose() const;

  bool InTransaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

  std::string NextPortalName() { return "korvex_c" + std::to_string(++portals_); }

  DbRc Command(const char* sql, DbDriverError* error);

  // Applies the default statement timeout (ApplyStatementTimeoutSql) and
  // bounds the calls from then on by the timeout in effect.
  DbRc ApplyStatementTimeout(DbDriverError* error);

  PgWatchdog* watchdog() { return watchdog_.get(); }

  // Fills error from a failed result of the stream connection.
  DbRc StreamError(const PGresult* res, DbDriverError* error) const;

 private:
  // Opens the stream connection with the parameters of the main one (libpq
  // reports them, password included, for exactly this), to the server the
  // main one reached: of a list of hosts, another may hold other data, and
  // could not import the snapshot.
  bool OpenStreamConnection();

  void CloseStreamConnection();

  // Gives the stream connection the snapshot of the main connection's
  // transaction (pg_export_snapshot), its current role and search path, so
  // that what it reads is what a cursor here would read.  False when the
  // stream connection cannot take them (the statement then runs as a
  // cursor), or when the main connection failed (*failed says why; its
  // transaction is then lost, as after any failed statement).
  bool ShareSnapshot(DbDriverError* failed);

  // Whether two connections reached the same server (the host, address and
  // port libpq reports for each).
  static bool SameServer(PGconn* a, PGconn* b);

  // Ends the stream connection's transaction with the main one's.
  void EndStreamTransaction();

 public:
  // Appends value as a string literal for conn; false when libpq cannot
  // quote it (an encoding error, no memory).
  static bool AppendLiteral(PGconn* conn, std::string_view value, std::string* out);

 private:
  PGconn* conn_;
  PGcancel* cancel_;
  mutable std::atomic<bool> breakSent_{false};  // dbcBreak asked since the last cancelled call
  const int socket_;  // conn_'s, for Sever
  uint64_t portals_ = 0;
  PgStatement* inFlight_ = nullptr;  // whose FETCH is on the connection
  std::unique_ptr<PgCopySender> sender_;
  std::vector<PgBulk*> bulks_;  // open bulk streams (not owned)
  size_t bulkBytes_ = 0;        // their buffered rows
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

}  // namespace dbpg_internal

#endif  // KORVEX_PLATFORM_DBCLIENT_PG_INTERNAL_H_
