// SQLite driver of the database client.  One store is one database file.
//
// At logon: WAL mode (readers never block the writer and keep their
// snapshot), PRAGMA case_sensitive_like=ON (LIKE compares bytes as the store's
// normalized values need, and a bound prefix pattern can use an index) and a
// busy timeout.  Placeholders stay :name; they are matched to the binds by
// name at every execution.  Long results are read ahead by a thread of the
// statement (below, ReadAhead).
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dbclient_driver.h"

namespace {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalizer {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// Maps an engine result to a client code.  prepare: the statement was being
// compiled (a generic error then means bad SQL).
DbRc MapCode(int rc, bool prepare) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return kDbOk;
    case SQLITE_INTERRUPT: return kDbCancelled;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kDbErrBusy;
    case SQLITE_CONSTRAINT: return kDbErrConstraint;
    case SQLITE_READONLY: return kDbErrReadOnly;
    case SQLITE_NOMEM: return kDbErrNoMemory;
    case SQLITE_CANTOPEN: return kDbErrNoStore;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return kDbErrDamaged;
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE: return kDbErrValue;
    case SQLITE_AUTH: return kDbErrReadOnly;
    default: return prepare ? kDbErrSql : kDbErrExecute;
  }
}

DbRc Fail(sqlite3* db, int rc, bool prepare, DbDriverError* error, std::string_view context = {}) {
  error->code = MapCode(rc, prepare);
  error->text = std::string(context);
  if (!error->text.empty()) error->text += ": ";
  error->text += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return error->code;
}

// Read-ahead.  A query that goes on past kReadAheadAfterRows rows is stepped
// from then on by a thread of its own, which copies the rows into a ring of
// chunks that the caller's fetches read: the engine works on the next rows
// while the caller works on the ones it has.  Smaller results (every lookup
// of the store layer) never start a thread.
//
// The connection is opened without the engine's own locking (a logon is used
// by one thread at a time, dbclient.h), so while a statement reads ahead
// every other call into the engine on its session - other statements,
// transactions, bulk rows, finalizing - first claims the engine from the
// read-ahead thread (EngineLock).  That thread is in the engine only while it
// steps and copies, parks after the row in hand while the claim stands, and
// goes on when the caller next reads rows of the read-ahead.  Without a
// read-ahead nothing is claimed or locked.  At most one statement of a
// session reads ahead at a time.
//
// Invariants of the ring (ReadAhead): the chunks from read_ on, ready_ of
// them, belong to the caller (filled, in result order); the others belong to
// the thread, which fills the one at (read_ + ready_) % kReadAheadChunks.  The
// last chunk of a result carries its end (kDbNoData or the engine's error),
// so no row before an error is lost and the caller never waits for a chunk
// that will not come.
constexpr uint64_t kReadAheadAfterRows = 1000;
// A chunk is handed over once it holds this many rows or bytes of values (a
// larger row makes a chunk of its own).  Chunks large enough that the hand-off
// costs little per row; kReadAheadChunks of them bound what is read ahead (a
// few hundred KiB): the caller reads one while the thread fills the next.
constexpr size_t kReadAheadChunkRows = 1024;
constexpr size_t kReadAheadChunkBytes = 64 * 1024;
constexpr size_t kReadAheadChunks = 4;
// A chunk that grew past this for a large row gives its memory back once read,
// so one long value does not stay allocated for the rest of the result.
constexpr size_t kReadAheadKeepBytes = 4 * kReadAheadChunkBytes;

// Who may call into the engine of a session while one of its statements
// reads ahead: the read-ahead thread or the session's own thread, never both.
// The session's thread claims the engine before any engine call and keeps it
// until it next reads rows of the read-ahead (or stops it), so a lookup of a
// few calls between two rows costs one hand-over, not one per call.  The
// read-ahead thread tests the claim after every row and parks while it
// stands.  Ownership is a flag, not a held mutex, so the session may move to
// another thread between calls (dbclient.h allows that).
class EngineLock {
 public:
  // Session's thread: the engine is ours when this returns (at once when no
  // statement reads ahead).
  void Claim() {
    if (readingAhead_ == nullptr || held_) return;
    std::unique_lock<std::mutex> g(m_);
    claimed_.store(true, std::memory_order_release);
    changed_.wait(g, [this] { return !readerIn_; });
    held_ = true;
  }
  // Session's thread: lets the read-ahead go on.
  void Release() {
    if (!held_) return;
    {
      std::lock_guard<std::mutex> g(m_);
      claimed_.store(false, std::memory_order_release);
    }
    changed_.notify_all();
    held_ = false;
  }
  // Session's thread: which statement reads ahead (null: none; then no call
  // claims anything).
  void SetReadingAhead(const void* statement) { readingAhead_ = statement; }
  const void* readingAhead() const { return readingAhead_; }
  // Session's thread: whether any statement may read ahead (dbcSetReadAhead).
  void AllowReadAhead(bool allowed) { readAheadAllowed_ = allowed; }
  bool readAheadAllowed() const { return readAheadAllowed_; }

  // Read-ahead thread: enters the engine, waiting while the session claims it.
  void Enter() {
    std::unique_lock<std::mutex> g(m_);
    changed_.wait(g, [this] { return !claimed_.load(std::memory_order_relaxed); });
    readerIn_ = true;
  }
  // Read-ahead thread: leaves the engine.
  void Leave() {
    {
      std::lock_guard<std::mutex> g(m_);
      readerIn_ = false;
    }
    changed_.notify_all();
  }
  // Read-ahead thread, inside the engine: true when the session waits for it.
  bool Claimed() const { return claimed_.load(std::memory_order_acquire); }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  std::atomic<bool> claimed_{false};  // the session's thread wants or has the engine
  bool readerIn_ = false;             // under m_: the read-ahead thread is in the engine
  // The session's thread only.
  const void* readingAhead_ = nullptr;
  bool readAheadAllowed_ = true;
  bool held_ = false;  // our claim stands
};

// The bytes of a value of the given storage type, false when the engine had
// no memory to give them.  Text of a UTF-8 store is read as it lies in the row
// (as a blob): asking for text would first copy the value to give it a
// terminating NUL, which the caller's copy does not need.  Numbers are turned
// into their text.
// REQUIRES: the caller may call into the engine (the session's thread has
// claimed it, or the read-ahead thread is in it).
bool ValueBytes(sqlite3_value* v, int type, bool utf8, std::string_view* bytes) {
  const bool raw = type == SQLITE_BLOB || (type == SQLITE_TEXT && utf8);
  const void* p = raw ? sqlite3_value_blob(v) : static_cast<const void*>(sqlite3_value_text(v));
  const int n = sqlite3_value_bytes(v);
  if (p != nullptr && n > 0) {
    *bytes = std::string_view(static_cast<const char*>(p), static_cast<size_t>(n));
    return true;
  }
  *bytes = {};
  // A null, or a blob or text of no bytes read raw, has no pointer; any
  // other value without one is a conversion that found no memory.
  return n <= 0 && (p != nullptr || raw || type == SQLITE_NULL);
}

DbColumnKind KindOf(int type) {
  switch (type) {
    case SQLITE_NULL: return DbColumnKind::kNull;
    case SQLITE_INTEGER: return DbColumnKind::kInt;
    case SQLITE_FLOAT: return DbColumnKind::kReal;
    case SQLITE_BLOB: return DbColumnKind::kBlob;
    default: return DbColumnKind::kText;
  }
}

// An integer of a value as ColumnInt reads it: integers, floats with no
// fraction and decimal text.
bool IntegerOf(int type, int64_t integer, double real, std::string_view text, int64_t* value) {
  switch (type) {
    case SQLITE_INTEGER:
      *value = integer;
      return true;
    case SQLITE_FLOAT:
      if (real != std::floor(real) || std::fabs(real) > 9.0e15) return false;
      *value = static_cast<int64_t>(real);
      return true;
    case SQLITE_TEXT:
      return dbParseInteger(text, value);
    default:
      return false;
  }
}

// The store file of a session that reads it without locks (immutable,
// dbSqliteLogon): what it was when the session opened it.  Any change since
// (its size, its modification or status change time) means that rows read
// since may come from two states of the store.  Thread-safe (the read-ahead
// thread checks too).  The descriptor is its own: an immutable session takes
// no POSIX locks that closing it could drop.
class ImmutableWatch {
 public:
  ImmutableWatch() = default;
  ~ImmutableWatch() {
    if (fd_ >= 0) close(fd_);
  }
  ImmutableWatch(const ImmutableWatch&) = delete;
  ImmutableWatch& operator=(const ImmutableWatch&) = delete;

  DbRc Start(const std::string& path, DbDriverError* error) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || fstat(fd_, &opened_) != 0) {
      error->code = kDbErrNoStore;
      error->text = "cannot watch the store " + path + " for changes: " + std::strerror(errno);
      return error->code;
    }
    return kDbOk;
  }

  // kDbOk while the file is as it was.
  DbRc Check(DbDriverError* error) const {
    struct stat now;
    if (fstat(fd_, &now) == 0 && now.st_size == opened_.st_size &&
        now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec &&
        now.st_ctim.tv_sec == opened_.st_ctim.tv_sec && now.st_ctim.tv_nsec == opened_.st_ctim.tv_nsec)
      return kDbOk;
    error->code = kDbErrExecute;
    error->text =
        "the store file changed while it was read without locks (it is read as immutable, "
        "since its folder cannot be written); read it again when nothing writes it";
    return error->code;
  }

 private:
  int fd_ = -1;
  struct stat opened_ {};
};

// One column value of a row read ahead.
struct Cell {
  int64_t integer;  // SQLITE_INTEGER
  double real;      // SQLITE_FLOAT
  uint32_t offset;  // text, blob and a float's text: bytes in the chunk
  uint32_t length;
  int type;         // SQLITE_NULL, SQLITE_INTEGER, ...
};

// Rows read ahead: the cells of each row in turn, their bytes in one block.
// The last chunk of a result carries its end.
struct Chunk {
  std::vector<Cell> cells;
  std::string bytes;
  size_t rows = 0;
  bool last = false;
  DbDriverError end;  // with last: kDbNoData after the last row, or the error

  void Clear() {
    cells.clear();
    bytes.clear();
    if (bytes.capacity() > kReadAheadKeepBytes) bytes.shrink_to_fit();
    rows = 0;
    last = false;
    end = DbDriverError();
  }
};

// The thread that steps one statement ahead of its caller, and the ring of
// chunks between them.  Created, read and stopped by the session's thread.
class ReadAhead {
 public:
  ReadAhead(sqlite3* db, sqlite3_stmt* stmt, EngineLock* lock, const ImmutableWatch* watch, bool utf8)
      : db_(db), stmt_(stmt), lock_(lock), watch_(watch), utf8_(utf8),
        columns_(sqlite3_column_count(stmt)) {}
  ~ReadAhead() { Stop(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Makes the chunks and starts the thread.  False when either cannot be
  // had; the caller then steps on itself.
  // REQUIRES: the statement is on a row (or before its first) and no other
  // thread calls into the engine.
  bool Start() {
    try {
      for (Chunk& c : ring_) {
        c.cells.reserve(kReadAheadChunkRows * static_cast<size_t>(columns_));
        c.bytes.reserve(kReadAheadChunkBytes);
      }
      thread_ = std::thread([this] { Run(); });
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Ends the thread after the row in hand and waits for it; the rows read
  // ahead are dropped.  The statement is left wherever the thread left it.
  // Session's thread; its claim on the engine ends, so that a thread parked
  // in the engine can see that it is stopped.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> g(queue_);
      stop_.store(true, std::memory_order_relaxed);
    }
    slotFree_.notify_all();
    lock_->Release();
    thread_.join();
  }

  // Moves to the next row: kDbOk with *chunk and *row naming it, or the
  // result's end (kDbNoData or the engine's error) with *error.  The
  // previous chunk, once read, goes back to the thread.  The session's
  // claim on the engine, if any, ends: the thread may step again.
  DbRc Next(const Chunk** chunk, size_t* row, DbDriverError* error) {
    lock_->Release();
    for (;;) {
      if (holding_) {
        const Chunk& c = ring_[read_];
        if (row_ < c.rows) {
          *chunk = &c;
          *row = row_++;
          return kDbOk;
        }
        if (c.last) {
          *error = c.end;
          return error->code;
        }
        ring_[read_].Clear();  // the thread does not touch it until it is given back
        {
          std::lock_guard<std::mutex> g(queue_);
          read_ = (read_ + 1) % kReadAheadChunks;
          --ready_;
        }
        slotFree_.notify_one();
        holding_ = false;
      }
      std::unique_lock<std::mutex> q(queue_);
      rowsReady_.wait(q, [this] { return ready_ > 0; });
      holding_ = true;
      row_ = 0;
    }
  }

  int columns() const { return columns_; }

 private:
  // The thread: fills chunks until the result ends or it is stopped.  It is
  // in the engine (lock_->Enter) only while it steps and copies, parks there
  // while the session's thread claims the engine, and leaves it to hand a
  // chunk over or to wait for a free one.
  void Run() {
    for (;;) {
      Chunk* chunk = TakeFree();
      if (chunk == nullptr) return;  // stopped
      lock_->Enter();
      for (;;) {
        if (lock_->Claimed()) {
          lock_->Leave();
          lock_->Enter();
        }
        if (stop_.load(std::memory_order_relaxed)) {
          lock_->Leave();
          return;
        }
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW) {
          DbDriverError end;
          if (rc == SQLITE_DONE) {
            end.code = kDbNoData;
            if (watch_ != nullptr) {
              try {
                watch_->Check(&end);
              } catch (const std::bad_alloc&) {
                end.code = kDbErrExecute;
              }
            }
          } else {
            try {
              Fail(db_, rc, false, &end);
            } catch (const std::bad_alloc&) {
              end.code = MapCode(rc, false);
            }
          }
          End(chunk, std::move(end));
          return;
        }
        if (DbRc copied = Copy(chunk); copied != kDbOk) {
          DbDriverError end;
          end.code = copied;
          End(chunk, std::move(end));
          return;
        }
        if (chunk->rows >= kReadAheadChunkRows || chunk->bytes.size() >= kReadAheadChunkBytes) {
          lock_->Leave();
          Hand();
          break;
        }
      }
    }
  }

  // Hands chunk as the result's last, with the end of the result, and
  // leaves the engine.
  // REQUIRES: the thread is in the engine.
  void End(Chunk* chunk, DbDriverError end) {
    sqlite3_reset(stmt_);  // ends the read: no lock outlives the rows
    lock_->Leave();
    chunk->last = true;
    chunk->end = std::move(end);
    Hand();
  }

  // The chunk to fill next, waiting until the caller has given one back;
  // null once stopped.
  Chunk* TakeFree() {
    std::unique_lock<std::mutex> q(queue_);
    slotFree_.wait(q, [this] { return ready_ < kReadAheadChunks || stop_.load(std::memory_order_relaxed); });
    if (stop_.load(std::memory_order_relaxed)) return nullptr;
    return &ring_[(read_ + ready_) % kReadAheadChunks];
  }

  // Gives the chunk being filled to the caller.
  void Hand() {
    {
      std::lock_guard<std::mutex> g(queue_);
      ++ready_;
    }
    rowsReady_.notify_one();
  }

  // Copies the current row into the chunk.  kDbErrNoMemory (the chunk then
  // holds the rows before it) when there is no memory for it.
  DbRc Copy(Chunk* chunk) {
    const size_t cellsBefore = chunk->cells.size();
    const size_t bytesBefore = chunk->bytes.size();
    DbRc rc = kDbOk;
    try {
      for (int i = 0; i < columns_ && rc == kDbOk; ++i) rc = CopyValue(i, chunk);
    } catch (const std::bad_alloc&) {
      rc = kDbErrNoMemory;
    }
    if (rc != kDbOk) {
      chunk->cells.resize(cellsBefore);
      chunk->bytes.resize(bytesBefore);
      return rc;
    }
    ++chunk->rows;
    return kDbOk;
  }

  DbRc CopyValue(int column, Chunk* chunk) {
    sqlite3_value* v = sqlite3_column_value(stmt_, column);
    Cell cell{0, 0.0, 0, 0, sqlite3_value_type(v)};
    if (cell.type == SQLITE_INTEGER) {
      cell.integer = sqlite3_value_int64(v);
    } else if (cell.type != SQLITE_NULL) {
      if (cell.type == SQLITE_FLOAT) cell.real = sqlite3_value_double(v);
      std::string_view bytes;
      if (!ValueBytes(v, cell.type, utf8_, &bytes)) return kDbErrNoMemory;
      if (bytes.size() > UINT32_MAX - chunk->bytes.size()) return kDbErrNoMemory;
      cell.offset = static_cast<uint32_t>(chunk->bytes.size());
      cell.length = static_cast<uint32_t>(bytes.size());
      chunk->bytes.append(bytes);
    }
    chunk->cells.push_back(cell);
    return kDbOk;
  }

  sqlite3* const db_;
  sqlite3_stmt* const stmt_;
  EngineLock* const lock_;
  const ImmutableWatch* const watch_;  // null unless the store is read without locks
  const bool utf8_;
  const int columns_;
  std::thread thread_;
  std::array<Chunk, kReadAheadChunks> ring_;

  std::mutex queue_;  // guards read_ and ready_ (stop_ is set under it too)
  std::condition_variable rowsReady_;  // the caller waits for ready_ > 0
  std::condition_variable slotFree_;   // the thread waits for a free chunk or stop_
  size_t read_ = 0;
  size_t ready_ = 0;
  std::atomic<bool> stop_{false};

  // The caller's side.
  bool holding_ = false;  // the caller reads ring_[read_]
  size_t row_ = 0;        // its next row
};

class SqliteStatement final : public DbDriverStatement {
 public:
  SqliteStatement(sqlite3* db, SqliteStmt stmt, std::shared_ptr<EngineLock> lock,
                  std::shared_ptr<const ImmutableWatch> watch, bool utf8)
      : db_(db), stmt_(std::move(stmt)), lock_(std::move(lock)), watch_(std::move(watch)), utf8_(utf8) {}

  ~SqliteStatement() override {
    Reset();
    lock_->Claim();
    stmt_.reset();
  }

  DbRc Execute(const DbParamResolver& params, DbDriverError* error) override {
    Reset();
    lock_->Claim();
    sqlite3_clear_bindings(stmt_.get());
    const int count = sqlite3_bind_parameter_count(stmt_.get());
    for (int i = 1; i <= count; ++i) {
      const char* raw = sqlite3_bind_parameter_name(stmt_.get(), i);
      if (raw == nullptr) {
        error->code = kDbErrBind;
        error->text = "a placeholder without a name";
        return kDbErrBind;
      }
      std::string name(raw + 1);  // drop the ':'
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      DbParamValue v;
      if (DbRc rc = params(name, &v, error); rc != kDbOk) return rc;
      int rc;
      if (v.null) {
        rc = sqlite3_bind_null(stmt_.get(), i);
      } else if (v.isInt) {
        rc = sqlite3_bind_int64(stmt_.get(), i, v.integer);
      } else {
        rc = sqlite3_bind_text64(stmt_.get(), i, v.text.data(), v.text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) return Fail(db_, rc, false, error, "bind");
    }
    resultSet_ = sqlite3_column_count(stmt_.get()) > 0;
    changes_ = 0;
    rowsStepped_ = 0;
    if (resultSet_) return kDbOk;
    const int rc = sqlite3_step(stmt_.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      const DbRc code = Fail(db_, rc, false, error);
      sqlite3_reset(stmt_.get());
      return code;
    }
    changes_ = static_cast<uint64_t>(sqlite3_changes64(db_));
    sqlite3_reset(stmt_.get());
    return kDbOk;
  }

  bool HasResultSet() const override { return resultSet_; }

  DbRc Next(DbDriverError* error) override {
    if (ahead_ == nullptr && rowsStepped_ >= kReadAheadAfterRows &&
        lock_->readingAhead() == nullptr && lock_->readAheadAllowed())
      StartReadAhead();
    if (ahead_ != nullptr) {
      const DbRc rc = ahead_->Next(&chunk_, &row_, error);
      if (rc == kDbOk) {
        cells_ = chunk_->cells.data() + row_ * static_cast<size_t>(ahead_->columns());
      } else {
        cells_ = nullptr;
      }
      return rc;
    }
    lock_->Claim();
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
      stepping_ = true;
      ++rowsStepped_;
      return kDbOk;
    }
    stepping_ = false;
    if (rc == SQLITE_DONE) {
      sqlite3_reset(stmt_.get());  // ends the read: no lock outlives the rows
      if (watch_ != nullptr && watch_->Check(error) != kDbOk) return error->code;
      return kDbNoData;
    }
    const DbRc code = Fail(db_, rc, false, error);
    sqlite3_reset(stmt_.get());
    return code;
  }

  int ColumnCount() const override {
    return ahead_ != nullptr ? ahead_->columns() : sqlite3_column_count(stmt_.get());
  }

  DbColumnKind ColumnKind(int column) override {
    if (ahead_ != nullptr) return KindOf(cells_[column].type);
    lock_->Claim();
    return KindOf(sqlite3_column_type(stmt_.get(), column));
  }

  bool ColumnInt(int column, int64_t* value) override {
    if (ahead_ != nullptr) {
      const Cell& c = cells_[column];
      return IntegerOf(c.type, c.integer, c.real, CellBytes(c), value);
    }
    lock_->Claim();
    sqlite3_value* v = sqlite3_column_value(stmt_.get(), column);
    const int type = sqlite3_value_type(v);
    std::string_view text;
    if (type == SQLITE_TEXT && !ValueBytes(v, type, utf8_, &text)) return false;
    return IntegerOf(type, type == SQLITE_INTEGER ? sqlite3_value_int64(v) : 0,
                     type == SQLITE_FLOAT ? sqlite3_value_double(v) : 0.0, text, value);
  }

  std::string_view ColumnBytes(int column) override {
    std::string_view bytes;
    ColumnKindAndBytes(column, &bytes);
    return bytes;
  }

  DbColumnKind ColumnKindAndBytes(int column, std::string_view* bytes) override {
    if (ahead_ != nullptr) {
      const Cell& c = cells_[column];
      *bytes = c.type == SQLITE_INTEGER ? IntegerText(column, c.integer) : CellBytes(c);
      return KindOf(c.type);
    }
    lock_->Claim();
    // One look at the value for its kind and bytes.
    sqlite3_value* v = sqlite3_column_value(stmt_.get(), column);
    const int type = sqlite3_value_type(v);
    if (!ValueBytes(v, type, utf8_, bytes)) *bytes = {};
    return KindOf(type);
  }

  // One claim of the engine and one look at each value for the whole row.
  void ReadRow(std::span<DbRowCell> cells) override {
    if (ahead_ != nullptr) {
      DbDriverStatement::ReadRow(cells);
      return;
    }
    lock_->Claim();
    sqlite3_stmt* stmt = stmt_.get();
    for (size_t i = 0; i < cells.size(); ++i) {
      DbRowCell& c = cells[i];
      if (c.want == DbRowCell::Want::kSkip) continue;
      sqlite3_value* v = sqlite3_column_value(stmt, static_cast<int>(i));
      const int type = sqlite3_value_type(v);
      c.kind = KindOf(type);
      if (c.want == DbRowCell::Want::kBytes) {
        if (!ValueBytes(v, type, utf8_, &c.bytes)) c.bytes = {};
      } else if (type == SQLITE_INTEGER) {
        c.integer = sqlite3_value_int64(v);
        c.isInt = true;
      } else {
        std::string_view text;
        c.isInt = (type != SQLITE_TEXT || ValueBytes(v, type, utf8_, &text)) &&
                  IntegerOf(type, 0, type == SQLITE_FLOAT ? sqlite3_value_double(v) : 0.0, text,
                            &c.integer);
      }
    }
  }

  uint64_t RowsChanged() const override { return changes_; }

  void Reset() override {
    if (ahead_ != nullptr) {
      ahead_->Stop();
      ahead_.reset();
      lock_->SetReadingAhead(nullptr);
      chunk_ = nullptr;
      cells_ = nullptr;
      sqlite3_reset(stmt_.get());  // no other thread is in the engine now
    } else if (stepping_) {
      lock_->Claim();
      sqlite3_reset(stmt_.get());
    }
    stepping_ = false;
  }

 private:
  // Hands the stepping of the rest of the result to a thread of its own;
  // without one (no memory, no thread) the statement is stepped here as
  // before and tried again after as many rows more.
  void StartReadAhead() {
    rowsStepped_ = 0;
    try {
      integerText_.assign(static_cast<size_t>(sqlite3_column_count(stmt_.get())), std::string());
      auto ahead = std::make_unique<ReadAhead>(db_, stmt_.get(), lock_.get(), watch_.get(), utf8_);
      lock_->SetReadingAhead(this);  // from now on every engine call claims the engine
      if (ahead->Start()) {
        ahead_ = std::move(ahead);
        return;
      }
    } catch (const std::bad_alloc&) {
    }
    lock_->SetReadingAhead(nullptr);
  }

  std::string_view CellBytes(const Cell& c) const {
    return std::string_view(chunk_->bytes.data() + c.offset, c.length);
  }

  // The decimal text of an integer read ahead, kept until the next row.
  std::string_view IntegerText(int column, int64_t value) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    std::string& text = integerText_[static_cast<size_t>(column)];
    text.assign(digits, ec == std::errc() ? end : digits);
    return text;
  }

  sqlite3* db_;
  SqliteStmt stmt_;
  std::shared_ptr<EngineLock> lock_;
  std::shared_ptr<const ImmutableWatch> watch_;  // null unless read without locks
  bool resultSet_ = false;
  bool utf8_;                 // the store keeps its text in UTF-8
  bool stepping_ = false;     // a row may be current (stepped here)
  uint64_t changes_ = 0;
  uint64_t rowsStepped_ = 0;  // rows of the current result stepped here
  // While the rows are read ahead: the thread, the current row (its chunk,
  // index and cells) and the text of its integer columns.
  std::unique_ptr<ReadAhead> ahead_;
  const Chunk* chunk_ = nullptr;
  size_t row_ = 0;
  const Cell* cells_ = nullptr;
  std::vector<std::string> integerText_;
};

// A bulk stream of a session whose statements may read ahead: every call
// into the engine claims the engine first (EngineLock).
class EngineLockedBulk final : public DbDriverBulk {
 public:
  EngineLockedBulk(std::unique_ptr<DbDriverBulk> bulk, std::shared_ptr<EngineLock> lock)
      : bulk_(std::move(bulk)), lock_(std::move(lock)) {}
  ~EngineLockedBulk() override {
    lock_->Claim();
    bulk_.reset();
  }
  DbRc Add(std::span<const DbBulkValue> row, DbDriverError* error) override {
    lock_->Claim();
    return bulk_->Add(row, error);
  }
  DbRc Flush(DbDriverError* error) override {
    lock_->Claim();
    return bulk_->Flush(error);
  }

 private:
  std::unique_ptr<DbDriverBulk> bulk_;
  std::shared_ptr<EngineLock> lock_;
};

// Bulk rows are inserted kSqliteBulkRows at a time, by one INSERT of that
// many VALUES rows: the work of running a statement (start, halt, reset) is
// then paid once a batch instead of once a row, and the values are bound
// from one buffer that keeps its room from batch to batch.  OR FAIL: a
// refused row ends the statement without the statement journal an aborting
// multi-row INSERT would keep; the rows before it stay, and the caller rolls
// the transaction back (dbclient.h).
constexpr size_t kSqliteBulkRows = 64;
// Rows held for a batch hold at most about this many bytes of values: rows
// of large values (up to kDbLongMax each) gain nothing from sharing a
// statement, and kSqliteBulkRows of them would hold a quarter of a GB.  The
// rows held when it is passed are inserted one by one.
constexpr size_t kSqliteBulkBytes = 1 << 20;

class SqliteBulk final : public DbDriverBulk {
 public:
  SqliteBulk(sqlite3* db, SqliteStmt one, SqliteStmt batch, size_t columns, size_t batchRows)
      : db_(db), one_(std::move(one)), batch_(std::move(batch)), columns_(columns),
        batchRows_(batchRows) {
    values_.reserve(columns_ * batchRows_);
  }

  DbRc Add(std::span<const DbBulkValue> row, DbDriverError* error) override {
    for (const DbBulkValue& v : row) {
      Held h{v.kind, v.integer, bytes_.size(), v.bytes.size()};
      if (v.kind == DbBulkValue::kText || v.kind == DbBulkValue::kBinary) bytes_.append(v.bytes);
      values_.push_back(h);
    }
    if (values_.size() == columns_ * batchRows_) return Insert(batch_.get(), 0, batchRows_, error);
    if (bytes_.size() >= kSqliteBulkBytes) return Flush(error);
    return kDbOk;
  }

  DbRc Flush(DbDriverError* error) override {
    // The rest of a batch, row by row.
    const size_t rows = values_.size() / columns_;
    for (size_t r = 0; r < rows; ++r) {
      if (DbRc rc = Bind(one_.get(), r, 1, error); rc != kDbOk) return Clear(rc);
      if (DbRc rc = Step(one_.get(), error); rc != kDbOk) return Clear(rc);
    }
    return Clear(kDbOk);
  }

 private:
  // A value held until its batch is inserted; text and blobs in bytes_.
  struct Held {
    DbBulkValue::Kind kind;
    int64_t integer;
    size_t offset;
    size_t size;
  };

  DbRc Insert(sqlite3_stmt* st, size_t firstRow, size_t rows, DbDriverError* error) {
    DbRc rc = Bind(st, firstRow, rows, error);
    if (rc == kDbOk) rc = Step(st, error);
    return Clear(rc);
  }

  // Binds rows [firstRow, firstRow + rows) of the held values to st's
  // parameters.  bytes_ does not change until they are cleared.
  DbRc Bind(sqlite3_stmt* st, size_t firstRow, size_t rows, DbDriverError* error) {
    const Held* held = values_.data() + firstRow * columns_;
    for (size_t i = 0; i < rows * columns_; ++i) {
      const Held& v = held[i];
      const int col = static_cast<int>(i) + 1;
      const char* bytes = bytes_.data() + v.offset;
      int rc = SQLITE_OK;
      switch (v.kind) {
        case DbBulkValue::kNull: rc = sqlite3_bind_null(st, col); break;
        case DbBulkValue::kInt: rc = sqlite3_bind_int64(st, col, v.integer); break;
        case DbBulkValue::kText:
          rc = sqlite3_bind_text64(st, col, bytes, v.size, SQLITE_STATIC, SQLITE_UTF8);
          break;
        case DbBulkValue::kBinary:
          // bytes_.data() is never null, so a zero-length blob stays a blob.
          rc = sqlite3_bind_blob64(st, col, bytes, v.size, SQLITE_STATIC);
          break;
      }
      if (rc != SQLITE_OK) return Fail(db_, rc, false, error, "bulk bind");
    }
    return kDbOk;
  }

  // Every parameter is bound again for each run, so none is cleared.
  DbRc Step(sqlite3_stmt* st, DbDriverError* error) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return Fail(db_, rc, false, error, "bulk insert");
    return kDbOk;
  }

  DbRc Clear(DbRc rc) {
    values_.clear();
    bytes_.clear();
    return rc;
  }

  sqlite3* db_;
  SqliteStmt one_;    // INSERT of one row
  SqliteStmt batch_;  // INSERT of batchRows_ rows
  size_t columns_;
  size_t batchRows_;
  std::vector<Held> values_;  // rows held, columns_ values each
  std::string bytes_;
};

// Write-back of a store file while a bulk write dirties it: a thread asks
// the kernel every kDbWriteBackMillis to start writing the file's dirty
// pages (Linux sync_file_range; a hint, which waits for nothing), so the
// disk works while the load does and the commit's sync finds little left.
// It uses the engine's own descriptor of the file, found once by the file's
// identity: a descriptor of our own would be wrong, since closing any
// descriptor of a file drops the engine's POSIX locks on it.  The engine
// keeps the store file open as long as its connection, which outlives the
// thread (SqliteSession).
class StoreWriteBack {
 public:
  // The engine's descriptor of path, or -1 (none, or not Linux).
  // REQUIRES: the connection that has path open runs no call meanwhile.
  static int EngineDescriptor(const char* path) {
#ifdef __linux__
    struct stat file;
    if (stat(path, &file) != 0) return -1;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (const dirent* e = readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(e->d_name, &end, 10);
      struct stat st;
      if (end == e->d_name || *end != '\0' || fd == dirfd(dir) ||
          fstat(static_cast<int>(fd), &st) != 0)
        continue;
      if (st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
        found = static_cast<int>(fd);
        break;
      }
    }
    closedir(dir);
    return found;
#else
    (void)path;
    return -1;
#endif
  }

  // REQUIRES: fd stays open until the write-back is destroyed.
  explicit StoreWriteBack(int fd) : fd_(fd) {
    thread_ = std::thread([this] { Run(); });
  }
  ~StoreWriteBack() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  StoreWriteBack(const StoreWriteBack&) = delete;
  StoreWriteBack& operator=(const StoreWriteBack&) = delete;

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!changed_.wait_for(lock, std::chrono::milliseconds(kDbWriteBackMillis),
                              [this] { return stopped_; })) {
      lock.unlock();
#ifdef __linux__
      sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
      lock.lock();
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;  // under mutex_
  std::thread thread_;
};

class SqliteSession final : public DbDriverSession {
 public:
  explicit SqliteSession(SqliteDb db) : db_(std::move(db)), lock_(std::make_shared<EngineLock>()) {}

  DbEngine Engine() const override { return DbEngine::kSqlite; }
  SqlDialect Dialect() const override { return SqlDialect::kSqlite; }

  DbRc Prepare(const SqlTranslation& sql, std::unique_ptr<DbDriverStatement>* out,
               DbDriverError* error) override {
    lock_->Claim();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db_.get(), sql.text.data(), static_cast<int>(sql.text.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    SqliteStmt stmt(raw);
    if (rc != SQLITE_OK) return Fail(db_.get(), rc, true, error);
    if (stmt == nullptr) {
      error->code = kDbErrSql;
      error->text = "the statement is empty";
      return kDbErrSql;
    }
    *out = std::make_unique<SqliteStatement>(db_.get(), std::move(stmt), lock_, watch_, utf8_);
    return kDbOk;
  }

  DbRc Begin(bool snapshot, DbDriverError* error) override {
    if (!snapshot) {
      // On a store opened read-only the engine begins the transaction
      // without its write lock (WAL mode), so a caller that relies on the
      // lock would hold nothing: refused instead.
      lock_->Claim();
      if (sqlite3_db_readonly(db_.get(), "main") == 1) {
        error->code = kDbErrReadOnly;
        error->text = "the store is open read-only: no write transaction can be begun";
        return error->code;
      }
      return Run("BEGIN IMMEDIATE", error);
    }
    // Writes are refused for the whole snapshot; the first read fixes it.
    if (DbRc rc = Run("PRAGMA query_only = ON", error); rc != kDbOk) return rc;
    if (DbRc rc = Run("BEGIN DEFERRED", error); rc != kDbOk) {
      Run("PRAGMA query_only = OFF", error);
      return rc;
    }
    snapshot_ = true;
    DbRc rc = Run("SELECT count(*) FROM sqlite_schema", error);
    if (rc != kDbOk) {
      DbDriverError ignored;
      Rollback(&ignored);
    }
    return rc;
  }

  DbRc Commit(DbDriverError* error) override { return End("COMMIT", error); }

  DbRc DataVersion(uint64_t* version, DbDriverError* error) override {
    SqliteStmt stmt;
    if (DbRc rc = FirstRow("PRAGMA data_version", &stmt, error); rc != kDbOk) return rc;
    *version = static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 0));
    // An immutable store is never looked at for changes: its watch is.
    if (watch_ != nullptr && watch_->Check(error) != kDbOk) return error->code;
    return kDbOk;
  }
  DbRc Rollback(DbDriverError* error) override { return End("ROLLBACK", error); }

  void Break() override { sqlite3_interrupt(db_.get()); }
  void SetReadAhead(bool allowed) override { lock_->AllowReadAhead(allowed); }
  DbRc SetPageCache(uint32_t kib, DbDriverError* error) override {
    lock_->Claim();
    // A negative size is in KiB.
    const std::string pragma = "PRAGMA cache_size = -" + std::to_string(kib == 0 ? 1 : kib);
    return Run(pragma.c_str(), error);
  }

  DbRc SetBulkWrite(bool on, DbDriverError* error) override {
    lock_->Claim();
    writeBack_.reset();
    if (!on) return Run("PRAGMA journal_mode = WAL", error);
    // The change is refused while another logon has the store open; it is
    // tried at once rather than after the busy wait.
    sqlite3_busy_timeout(db_.get(), 0);
    const DbRc rc = Run("PRAGMA journal_mode = DELETE", error);
    sqlite3_busy_timeout(db_.get(), kDbSqliteBusyMillis);
    if (rc != kDbOk && rc != kDbErrBusy) return rc;
    const char* path = sqlite3_db_filename(db_.get(), "main");
    if (const int fd = path != nullptr && *path != '\0' ? StoreWriteBack::EngineDescriptor(path) : -1; fd >= 0)
      writeBack_ = std::make_unique<StoreWriteBack>(fd);
    return kDbOk;
  }

  DbRc BulkOpen(std::string_view table, std::span<const std::string_view> columns,
                bool /*frozen*/, std::unique_ptr<DbDriverBulk>* out, DbDriverError* error) override {
    lock_->Claim();
    // As many rows a statement as its parameters allow (dbcBulkOpen has
    // checked that there are 1 to kDbBulkMaxColumns columns).
    const size_t limit = static_cast<size_t>(sqlite3_limit(db_.get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1));
    const size_t batchRows = std::max<size_t>(1, std::min(kSqliteBulkRows, limit / columns.size()));
    std::string head = "INSERT OR FAIL INTO " + std::string(table) + " (";
    std::string row = "(";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) {
        head += ", ";
        row += ", ";
      }
      head += columns[i];
      row += "?";
    }
    head += ") VALUES ";
    row += ")";
    std::string many = head;
    for (size_t r = 0; r < batchRows; ++r) {
      if (r > 0) many += ", ";
      many += row;
    }
    SqliteStmt one;
    SqliteStmt batch;
    for (auto [sql, stmt] : {std::pair{head + row, &one}, std::pair{many, &batch}}) {
      sqlite3_stmt* raw = nullptr;
      const int rc = sqlite3_prepare_v3(db_.get(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
      *stmt = SqliteStmt(raw);
      if (rc != SQLITE_OK) return Fail(db_.get(), rc, true, error);
    }
    *out = std::make_unique<EngineLockedBulk>(
        std::make_unique<SqliteBulk>(db_.get(), std::move(one), std::move(batch), columns.size(), batchRows),
        lock_);
    return kDbOk;
  }

  sqlite3* handle() const { return db_.get(); }

  // The store is read without locks: results that end after its file
  // changed fail (ImmutableWatch).  REQUIRES: no statement prepared yet.
  void SetWatch(std::shared_ptr<const ImmutableWatch> watch) { watch_ = std::move(watch); }

  // Reads the store's text encoding (a store made elsewhere may keep
  // UTF-16); until then text is read through the engine's conversion.
  DbRc ReadEncoding(DbDriverError* error) {
    SqliteStmt stmt;
    if (DbRc rc = FirstRow("PRAGMA encoding", &stmt, error); rc != kDbOk) return rc;
    const unsigned char* name = sqlite3_column_text(stmt.get(), 0);
    utf8_ = name != nullptr && std::string_view(reinterpret_cast<const char*>(name)) == "UTF-8";
    return kDbOk;
  }

  // Runs a statement of our own that takes no values to its first row,
  // where *stmt is left.
  DbRc FirstRow(const char* sql, SqliteStmt* stmt, DbDriverError* error) {
    lock_->Claim();
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr);
    *stmt = SqliteStmt(raw);
    if (rc != SQLITE_OK) return Fail(db_.get(), rc, true, error);
    rc = sqlite3_step(stmt->get());
    if (rc != SQLITE_ROW) return Fail(db_.get(), rc, false, error);
    return kDbOk;
  }

  // Runs a statement of our own that takes no values.
  DbRc Run(const char* sql, DbDriverError* error) {
    lock_->Claim();
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr);
    SqliteStmt stmt(raw);
    if (rc != SQLITE_OK) return Fail(db_.get(), rc, true, error);
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return Fail(db_.get(), rc, false, error);
    return kDbOk;
  }

 private:
  DbRc End(const char* sql, DbDriverError* error) {
    const DbRc rc = Run(sql, error);
    bool ended = rc == kDbOk;
    if (!ended) {
      lock_->Claim();
      ended = sqlite3_get_autocommit(db_.get()) != 0;
    }
    if (snapshot_ && ended) {
      DbDriverError ignored;
      Run("PRAGMA query_only = OFF", &ignored);
      snapshot_ = false;
    }
    return rc;
  }

  SqliteDb db_;
  std::shared_ptr<EngineLock> lock_;  // shared with the statements and bulk streams
  std::shared_ptr<const ImmutableWatch> watch_;  // shared with the statements
  bool snapshot_ = false;
  bool utf8_ = false;
  // While bulk writing; after db_, so it stops before the store is closed.
  std::unique_ptr<StoreWriteBack> writeBack_;
};

// The engine's memory statistics take one process-wide mutex on every
// allocation; logons read side by side on threads of their own (the export's
// partitioned read) would queue on it.  Nothing here reads the statistics.
// Set once before the engine's first use; if something else started the
// engine earlier the call is refused and changes nothing.
void ConfigureEngineOnce() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// What a connect string asks of the store file: "PATH" or "file:URI",
// optionally followed by "?mode=ro" and/or "?immutable=1" (joined by "&").
struct StoreSpec {
  std::string path;       // the file as given (for the plain form) or the URI
  bool uri = false;       // path is a "file:" URI, passed to the engine as one
  bool readOnly = false;  // mode=ro
  bool immutable = false; // immutable=1
};

// Splits the parameters off spec.  Only the ones a store of ours can use
// are taken: anything else (another VFS, a shared cache, nolock=1) would
// change how the store is locked or where it lives, so an unknown or
// misspelt one is an error rather than a file name or a silent default.
// A plain path that holds "?" itself is written as a file: URI with %3F.
bool ParseStoreSpec(std::string_view spec, StoreSpec* out, DbDriverError* error) {
  const size_t q = spec.find('?');
  out->path.assign(spec.substr(0, q));
  out->uri = spec.substr(0, 5) == "file:";
  if (out->uri) out->path.assign(spec);  // the engine reads its own query
  if (q == std::string_view::npos) return true;
  std::string_view query = spec.substr(q + 1);
  for (;;) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    if (name == "mode" && (value == "ro" || value == "rw")) {
      out->readOnly = value == "ro";
    } else if (name == "immutable" && (value == "1" || value == "0")) {
      out->immutable = value == "1";
    } else {
      error->code = kDbErrNoStore;
      error->text = "the store parameter \"" + std::string(item) +
                    "\" is not understood (the store takes ?mode=ro and ?immutable=1)";
      return false;
    }
    if (amp == std::string_view::npos) return true;
    query.remove_prefix(amp + 1);
  }
}

// The file: URI of a plain path with the given query: every byte but the
// unreserved ones and "/" is %-escaped, so no name is read as a parameter.
std::string FileUri(std::string_view path, std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = path.substr(0, 1) == "/" ? "file://" : "file:";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[b >> 4]);
      uri.push_back(kHex[b & 15]);
    }
  }
  if (!query.empty()) uri.append("?").append(query);
  return uri;
}

// The size of the file at path: -1 when there is none, -2 when it cannot be
// told.
int64_t FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return static_cast<int64_t>(st.st_size);
  return errno == ENOENT ? -1 : -2;
}

// Opens the store file named by uri (shown to the user as file).
DbRc OpenStore(const std::string& uri, const std::string& file, int openFlags, SqliteDb* db,
               DbDriverError* error) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &raw, openFlags, nullptr);
  *db = SqliteDb(raw);
  if (rc != SQLITE_OK) {
    // The system's reason ("No such file or directory", "Permission
    // denied") says more than the engine's "unable to open database file".
    const int systemError = *db != nullptr ? sqlite3_system_errno(db->get()) : 0;
    error->code = kDbErrNoStore;
    error->text = file + ": " +
                  (systemError != 0 ? std::strerror(systemError)
                                    : (*db != nullptr ? sqlite3_errmsg(db->get()) : sqlite3_errstr(rc)));
    return error->code;
  }
  sqlite3_extended_result_codes(db->get(), 1);
  sqlite3_busy_timeout(db->get(), kDbSqliteBusyMillis);
  return kDbOk;
}

// Sets a store session up: WAL mode (unless the store cannot be written),
// case-sensitive LIKE, and its text encoding, which is its first read.
DbRc SetUpSession(SqliteSession* session, sqlite3* db, const std::string& file, DbDriverError* error) {
  // journal_mode reads the file header first: a file that is no database
  // fails here, at logon.  A read-only store keeps its journal mode.
  const bool readOnly = sqlite3_db_readonly(db, "main") == 1;
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA case_sensitive_like = ON"}) {
    if (readOnly && pragma[7] == 'j') continue;
    if (DbRc prc = session->Run(pragma, error); prc != kDbOk) {
      if (prc == kDbErrReadOnly) continue;  // a read-only store keeps its journal mode
      if (prc == kDbErrDamaged) {
        error->text = file + " is damaged or is not a store: " + error->text;
        return error->code;
      }
      if (prc == kDbErrNoStore || prc == kDbErrSql || prc == kDbErrExecute) {
        error->code = kDbErrNoStore;
        error->text = file + " is not a store: " + error->text;
      }
      return error->code;
    }
  }
  return session->ReadEncoding(error);
}

}  // namespace

// Read-only stores.  A store that this process cannot write (the file's or
// the folder's permissions, ?mode=ro, a read-only mount) is read with the
// engine's usual shared locks, and so keeps one state per read transaction
// while others write.  A store in WAL mode needs its -shm file for that:
// when the folder cannot be written and no -shm is there, no connection has
// the store open (one that has makes the -wal and -shm files and keeps them
// while it lives), so the store file alone is the whole store, and it is
// read as it lies, immutable, without locks.  Nothing then keeps another
// process from opening it and writing meanwhile, so the session watches the
// file (ImmutableWatch): every result that ends after the file changed is
// an error, never rows of two states.  ?immutable=1 asks for the same
// reading at once, for media that cannot change; the same watch turns a
// wrong promise into an error.  Neither reads past a -wal file that holds
// changes (those would be lost), nor past a -journal of a write that was
// under way or broken off.  The watch begins before those files are looked
// at, so that a writer that starts in between is seen too.
DbRc dbSqliteLogon(std::string_view path, uint32_t flags, std::unique_ptr<DbDriverSession>* out,
                   DbDriverError* error) {
  ConfigureEngineOnce();
  if (path.find('\0') != std::string_view::npos) {
    error->code = kDbErrNoStore;
    error->text = "the store path holds a NUL byte";
    return error->code;
  }
  StoreSpec spec;
  if (!ParseStoreSpec(path, &spec, error)) return error->code;
  const std::string& file = spec.path;
  // A logon is used by one thread at a time (dbclient.h), so the engine's
  // own locking of every call is not needed; the one call made from another
  // thread, dbcBreak's sqlite3_interrupt, is safe without it.
  int openFlags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI |
                  (spec.readOnly || spec.immutable ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  if ((flags & kDbLogonCreate) && !spec.readOnly) openFlags |= SQLITE_OPEN_CREATE;
  const bool plainImmutable = spec.immutable && !spec.uri;
  const std::string uri =
      spec.uri ? file : plainImmutable ? FileUri(file, "immutable=1") : FileUri(file, "");
  SqliteDb db;
  if (DbRc rc = OpenStore(uri, file, openFlags, &db, error); rc != kDbOk) return rc;
  // The file as the engine names it (a URI's query and escapes undone).
  const char* opened = sqlite3_db_filename(db.get(), "main");
  const std::string store = opened != nullptr && *opened != '\0' ? opened : file;
  auto session = std::make_unique<SqliteSession>(std::move(db));
  DbRc rc = SetUpSession(session.get(), session->handle(), file, error);
  // The -shm file cannot be made: the folder refuses this user
  // (SQLITE_READONLY_DIRECTORY), or the mount refuses everyone (the plain
  // SQLITE_CANTOPEN of a store that did open, read-only).
  const int why = rc != kDbOk ? sqlite3_extended_errcode(session->handle()) : SQLITE_OK;
  const bool needsShm = !spec.immutable && sqlite3_db_readonly(session->handle(), "main") == 1 &&
                        (why == SQLITE_READONLY_DIRECTORY || why == SQLITE_CANTOPEN);
  std::shared_ptr<ImmutableWatch> watch;
  if (spec.immutable || needsShm) {
    watch = std::make_shared<ImmutableWatch>();
    if (DbRc wrc = watch->Start(store, error); wrc != kDbOk) return wrc;
    for (const char* beside : {"-wal", "-journal"}) {
      const int64_t size = FileSize(store + beside);
      if (size == -1 || size == 0) continue;
      error->code = spec.immutable ? kDbErrNoStore : kDbErrReadOnly;
      error->text = "the store " + store + " cannot be read without " + store + beside +
                    ", which is not empty" +
                    (spec.immutable ? std::string(" (?immutable=1 would leave it out)")
                                    : " and needs " + store + "-shm, which its folder cannot take");
      return error->code;
    }
  }
  if (needsShm) {
    session.reset();
    const int readOnly = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI | SQLITE_OPEN_READONLY;
    if (DbRc orc = OpenStore(FileUri(store, "immutable=1"), file, readOnly, &db, error); orc != kDbOk)
      return orc;
    session = std::make_unique<SqliteSession>(std::move(db));
    rc = SetUpSession(session.get(), session->handle(), file, error);
  }
  if (rc == kDbOk && watch != nullptr && watch->Check(error) != kDbOk) rc = error->code;
  if (rc != kDbOk) return rc;
  session->SetWatch(std::move(watch));
  *out = std::move(session);
  return kDbOk;
}
