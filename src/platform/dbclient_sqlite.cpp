// SQLite driver of the database client.  One store is one database file.
//
// At logon: WAL mode (readers never block the writer and keep their
// snapshot), PRAGMA case_sensitive_like=ON (LIKE compares bytes as the store's
// normalized values need, and a bound prefix pattern can use an index) and a
// busy timeout.  Placeholders stay :name; they are matched to the binds by
// name at every execution.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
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
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB: return kDbErrNoStore;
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

class SqliteStatement final : public DbDriverStatement {
 public:
  SqliteStatement(sqlite3* db, SqliteStmt stmt, bool utf8)
      : db_(db), stmt_(std::move(stmt)), utf8_(utf8) {}

  DbRc Execute(const DbParamResolver& params, DbDriverError* error) override {
    Reset();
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
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
      stepping_ = true;
      return kDbOk;
    }
    stepping_ = false;
    if (rc == SQLITE_DONE) {
      sqlite3_reset(stmt_.get());  // ends the read: no lock outlives the rows
      return kDbNoData;
    }
    const DbRc code = Fail(db_, rc, false, error);
    sqlite3_reset(stmt_.get());
    return code;
  }

  int ColumnCount() const override { return sqlite3_column_count(stmt_.get()); }

  DbColumnKind ColumnKind(int column) override {
    return KindOf(sqlite3_column_type(stmt_.get(), column));
  }

  bool ColumnInt(int column, int64_t* value) override {
    switch (sqlite3_column_type(stmt_.get(), column)) {
      case SQLITE_INTEGER:
        *value = sqlite3_column_int64(stmt_.get(), column);
        return true;
      case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(stmt_.get(), column);
        if (d != std::floor(d) || std::fabs(d) > 9.0e15) return false;
        *value = static_cast<int64_t>(d);
        return true;
      }
      case SQLITE_TEXT:
        return dbParseInteger(ColumnBytes(column), value);
      default:
        return false;
    }
  }

  std::string_view ColumnBytes(int column) override {
    return Bytes(column, sqlite3_column_type(stmt_.get(), column));
  }

  DbColumnKind ColumnKindAndBytes(int column, std::string_view* bytes) override {
    const int type = sqlite3_column_type(stmt_.get(), column);
    *bytes = type == SQLITE_NULL ? std::string_view() : Bytes(column, type);
    return KindOf(type);
  }

  uint64_t RowsChanged() const override { return changes_; }

  void Reset() override {
    if (stepping_) sqlite3_reset(stmt_.get());
    stepping_ = false;
  }

 private:
  static DbColumnKind KindOf(int type) {
    switch (type) {
      case SQLITE_NULL: return DbColumnKind::kNull;
      case SQLITE_INTEGER: return DbColumnKind::kInt;
      case SQLITE_FLOAT: return DbColumnKind::kReal;
      case SQLITE_BLOB: return DbColumnKind::kBlob;
      default: return DbColumnKind::kText;
    }
  }

  // The bytes of a column of the given storage type.  Text of a UTF-8 store
  // is read as it lies in the row (sqlite3_column_blob): asking for text would
  // first copy the value to give it a terminating NUL, which the caller's
  // copy does not need.  Numbers are turned into their text.
  std::string_view Bytes(int column, int type) {
    const void* p = type == SQLITE_BLOB || (type == SQLITE_TEXT && utf8_)
                        ? sqlite3_column_blob(stmt_.get(), column)
                        : static_cast<const void*>(sqlite3_column_text(stmt_.get(), column));
    const int n = sqlite3_column_bytes(stmt_.get(), column);
    if (p == nullptr || n <= 0) return {};
    return std::string_view(static_cast<const char*>(p), static_cast<size_t>(n));
  }

  sqlite3* db_;
  SqliteStmt stmt_;
  bool resultSet_ = false;
  bool utf8_;              // the store keeps its text in UTF-8
  bool stepping_ = false;  // a row may be current
  uint64_t changes_ = 0;
};

// Bulk rows are inserted kSqliteBulkRows at a time, by one INSERT of that
// many VALUES rows: the work of running a statement (start, halt, reset) is
// then paid once a batch instead of once a row, and the values are bound
// from one buffer that keeps its room from batch to batch.  OR FAIL: a
// refused row ends the statement without the statement journal an aborting
// multi-row INSERT would keep; the rows before it stay, and the caller rolls
// the transaction back (dbclient.h).
constexpr size_t kSqliteBulkRows = 64;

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
    if (values_.size() < columns_ * batchRows_) return kDbOk;
    return Insert(batch_.get(), 0, batchRows_, error);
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

class SqliteSession final : public DbDriverSession {
 public:
  explicit SqliteSession(SqliteDb db) : db_(std::move(db)) {}

  DbEngine Engine() const override { return DbEngine::kSqlite; }
  SqlDialect Dialect() const override { return SqlDialect::kSqlite; }

  DbRc Prepare(const SqlTranslation& sql, std::unique_ptr<DbDriverStatement>* out,
               DbDriverError* error) override {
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
    *out = std::make_unique<SqliteStatement>(db_.get(), std::move(stmt), utf8_);
    return kDbOk;
  }

  DbRc Begin(bool snapshot, DbDriverError* error) override {
    if (!snapshot) return Run("BEGIN IMMEDIATE", error);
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
  DbRc Rollback(DbDriverError* error) override { return End("ROLLBACK", error); }

  void Break() override { sqlite3_interrupt(db_.get()); }

  DbRc BulkOpen(std::string_view table, std::span<const std::string_view> columns,
                std::unique_ptr<DbDriverBulk>* out, DbDriverError* error) override {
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
    *out = std::make_unique<SqliteBulk>(db_.get(), std::move(one), std::move(batch), columns.size(),
                                        batchRows);
    return kDbOk;
  }

  // Reads the store's text encoding (a store made elsewhere may keep
  // UTF-16); until then text is read through the engine's conversion.
  DbRc ReadEncoding(DbDriverError* error) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), "PRAGMA encoding", -1, &raw, nullptr);
    SqliteStmt stmt(raw);
    if (rc != SQLITE_OK) return Fail(db_.get(), rc, true, error);
    rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) return Fail(db_.get(), rc, false, error);
    const unsigned char* name = sqlite3_column_text(stmt.get(), 0);
    utf8_ = name != nullptr && std::string_view(reinterpret_cast<const char*>(name)) == "UTF-8";
    return kDbOk;
  }

  // Runs a statement of our own that takes no values.
  DbRc Run(const char* sql, DbDriverError* error) {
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
    if (snapshot_ && (rc == kDbOk || sqlite3_get_autocommit(db_.get()))) {
      DbDriverError ignored;
      Run("PRAGMA query_only = OFF", &ignored);
      snapshot_ = false;
    }
    return rc;
  }

  SqliteDb db_;
  bool snapshot_ = false;
  bool utf8_ = false;
};

}  // namespace

DbRc dbSqliteLogon(std::string_view path, uint32_t flags, std::unique_ptr<DbDriverSession>* out,
                   DbDriverError* error) {
  const std::string file(path);
  if (file.find('\0') != std::string::npos) {
    error->code = kDbErrNoStore;
    error->text = "the store path holds a NUL byte";
    return error->code;
  }
  // A logon is used by one thread at a time (dbclient.h), so the engine's
  // own locking of every call is not needed; the one call made from another
  // thread, dbcBreak's sqlite3_interrupt, is safe without it.
  int openFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (flags & kDbLogonCreate) openFlags |= SQLITE_OPEN_CREATE;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, openFlags, nullptr);
  SqliteDb db(raw);
  if (rc != SQLITE_OK) {
    error->code = kDbErrNoStore;
    error->text = "cannot open the store " + file + ": " +
                  (db != nullptr ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
    return error->code;
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kDbSqliteBusyMillis);
  auto session = std::make_unique<SqliteSession>(std::move(db));
  // journal_mode reads the file header first: a file that is no database
  // fails here, at logon.
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA case_sensitive_like = ON"}) {
    if (DbRc prc = session->Run(pragma, error); prc != kDbOk) {
      if (prc == kDbErrReadOnly) continue;  // a read-only store keeps its journal mode
      if (prc == kDbErrNoStore || prc == kDbErrSql || prc == kDbErrExecute) {
        error->code = kDbErrNoStore;
        error->text = file + " is not a store: " + error->text;
      }
      return error->code;
    }
  }
  if (DbRc erc = session->ReadEncoding(error); erc != kDbOk) return erc;
  *out = std::move(session);
  return kDbOk;
}
