// Engine drivers under the database client (dbclient.cpp): what the common
// part asks of SQLite and PostgreSQL.  Internal to src/platform.
//
// The common part owns the records, binds, column definitions, array and
// piecewise fetch; a driver prepares and runs one translated statement, steps
// through its rows and hands out column values.  Drivers report errors as a
// client code plus a text that never holds a password.
#ifndef KORVEX_PLATFORM_DBCLIENT_DRIVER_H_
#define KORVEX_PLATFORM_DBCLIENT_DRIVER_H_

#include <charconv>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/dbclient.h"
#include "platform/sqldialect.h"

struct DbDriverError {
  DbRc code = kDbOk;
  std::string text;
};

// A bound value as the common part reads it from the caller's buffer.
struct DbParamValue {
  bool null = false;
  bool isInt = false;
  int64_t integer = 0;
  std::string_view text;
};

// Looks up the value of placeholder name (lower case, no colon).
using DbParamResolver = std::function<DbRc(std::string_view name, DbParamValue* value,
                                           DbDriverError* error)>;

enum class DbColumnKind { kNull, kInt, kReal, kText, kBlob };

// One column of the current row as a fetch into defined buffers reads it
// (DbDriverStatement::ReadRow).
struct DbRowCell {
  enum class Want : uint8_t { kSkip, kInt, kBytes };
  Want want = Want::kSkip;  // set by the caller: not read, ColumnInt, or ColumnBytes
  DbColumnKind kind = DbColumnKind::kNull;
  bool isInt = false;       // kInt: ColumnInt's answer
  int64_t integer = 0;      // kInt, with isInt
  std::string_view bytes;   // kBytes, unless null: ColumnBytes (empty when no memory)
};

class DbDriverStatement {
 public:
  virtual ~DbDriverStatement() = default;
  // Runs the statement with the current parameter values.  A statement that
  // returns rows is left before its first row; any other runs to its end.
  virtual DbRc Execute(const DbParamResolver& params, DbDriverError* error) = 0;
  // True when the latest Execute produced a result set.
  virtual bool HasResultSet() const = 0;
  // Moves to the next row: kDbOk, kDbNoData at the end, or an error.
  virtual DbRc Next(DbDriverError* error) = 0;
  virtual int ColumnCount() const = 0;
  // Values of the current row; the bytes stay valid until Next or Reset.
  virtual DbColumnKind ColumnKind(int column) = 0;
  virtual bool ColumnInt(int column, int64_t* value) = 0;  // false: not an integer
  virtual std::string_view ColumnBytes(int column) = 0;
  // ColumnKind and, unless the value is null, ColumnBytes in one call: the
  // row loop asks both of every text column, and a driver can answer them
  // from one look at the value.
  virtual DbColumnKind ColumnKindAndBytes(int column, std::string_view* bytes) {
    const DbColumnKind kind = ColumnKind(column);
    *bytes = kind == DbColumnKind::kNull ? std::string_view() : ColumnBytes(column);
    return kind;
  }
  // The columns of the current row that cells asks for (cells[i] is column
  // i; REQUIRES: fewer cells than ColumnCount()), each as ColumnKind and,
  // unless null, ColumnInt or ColumnKindAndBytes would give it: the row loop
  // of an array fetch reads every row this way, one call a row.
  virtual void ReadRow(std::span<DbRowCell> cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
      DbRowCell& c = cells[i];
      const int column = static_cast<int>(i);
      if (c.want == DbRowCell::Want::kInt) {
        c.kind = ColumnKind(column);
        c.isInt = c.kind != DbColumnKind::kNull && ColumnInt(column, &c.integer);
      } else if (c.want == DbRowCell::Want::kBytes) {
        c.kind = ColumnKindAndBytes(column, &c.bytes);
      }
    }
  }
  virtual uint64_t RowsChanged() const = 0;
  // Ends the current result set (if any) and frees what it holds.
  virtual void Reset() = 0;
};

class DbDriverBulk {
 public:
  virtual ~DbDriverBulk() = default;
  virtual DbRc Add(std::span<const DbBulkValue> row, DbDriverError* error) = 0;
  // Sends what is still buffered.
  virtual DbRc Flush(DbDriverError* error) = 0;
};

class DbDriverSession {
 public:
  virtual ~DbDriverSession() = default;
  virtual DbEngine Engine() const = 0;
  virtual SqlDialect Dialect() const = 0;
  virtual DbRc Prepare(const SqlTranslation& sql, std::unique_ptr<DbDriverStatement>* out,
                       DbDriverError* error) = 0;
  virtual DbRc Begin(bool snapshot, DbDriverError* error) = 0;
  // dbcBeginSnapshotOf: source is a session of the same engine in a
  // snapshot.  Engines that cannot share a snapshot refuse it.
  virtual DbRc BeginSnapshotOf(DbDriverSession* /*source*/, DbDriverError* error) {
    error->code = kDbErrSequence;
    error->text = "this engine cannot share a snapshot between connections";
    return error->code;
  }
  virtual DbRc Commit(DbDriverError* error) = 0;
  virtual DbRc Rollback(DbDriverError* error) = 0;
  // Thread-safe: cancels the running call, if any.
  virtual void Break() = 0;
  // dbcSetReadAhead; engines that never read ahead ignore it.
  virtual void SetReadAhead(bool /*allowed*/) {}
  // dbcSetPageCache; engines without a client-side page cache ignore it.
  virtual DbRc SetPageCache(uint32_t /*kib*/, DbDriverError* /*error*/) { return kDbOk; }
  // dbcDataVersion; engines without one refuse it.
  virtual DbRc DataVersion(uint64_t* /*version*/, DbDriverError* error) {
    error->code = kDbErrSequence;
    error->text = "this engine tells no data version";
    return error->code;
  }
  // dbcSetBulkWrite; engines that write every page once ignore it.
  virtual DbRc SetBulkWrite(bool /*on*/, DbDriverError* /*error*/) { return kDbOk; }
  // table (possibly SCHEMA.NAME) and columns are checked plain identifiers;
  // frozen: kDbBulkFrozen.
  virtual DbRc BulkOpen(std::string_view table, std::span<const std::string_view> columns,
                        bool frozen, std::unique_ptr<DbDriverBulk>* out, DbDriverError* error) = 0;
  // The server asked for a password at logon and accepted it.
  virtual bool UsedPassword() const { return false; }
  // The engine's stored form of a role password (dbcPasswordVerifier).
  virtual DbRc PasswordVerifier(std::string_view /*role*/, std::string_view /*password*/,
                                std::string* /*verifier*/, DbDriverError* error) {
    error->code = kDbErrSequence;
    error->text = "this engine has no roles";
    return error->code;
  }
};

// Reads a whole decimal integer (an optional sign, digits, nothing else).
inline bool dbParseInteger(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), end, *out);
  return ec == std::errc() && p == end;
}

// Opens a SQLite store file.
DbRc dbSqliteLogon(std::string_view path, uint32_t flags, std::unique_ptr<DbDriverSession>* out,
                   DbDriverError* error);
// The user a PostgreSQL connect string names; "" when none (dbcConnectUser).
std::string dbPgConnectUser(std::string_view connect);
// Connects to PostgreSQL.  overrideUser: user and password (when not empty)
// win over what the connect string names.
DbRc dbPgLogon(std::string_view user, std::string_view password, std::string_view connect,
               bool overrideUser, std::unique_ptr<DbDriverSession>* out, DbDriverError* error);

#endif  // KORVEX_PLATFORM_DBCLIENT_DRIVER_H_
