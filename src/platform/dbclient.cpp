// Database client, common part: the caller's records, binds, column
// definitions, array and piecewise fetch, error texts, transactions and bulk
// streams.  The engines sit behind DbDriverSession (dbclient_driver.h).
//
// Every public function catches what the C++ library may throw (only
// std::bad_alloc in practice) and turns it into kDbErrNoMemory: nothing is
// thrown across this interface.
#include "platform/dbclient.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/dbclient_driver.h"
#include "platform/sqldialect.h"

namespace {

struct BindSpec {
  std::string name;  // lower case, no colon
  const void* buffer;
  int32_t length;
  int type;
  const int16_t* indicator;
};

struct DefineSpec {
  bool used = false;
  void* buffer = nullptr;
  int32_t rowLength = 0;
  int type = 0;
  int16_t* indicators = nullptr;
  uint16_t* returnedLengths = nullptr;
};

std::string LowerName(std::string_view name) {
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsPlainIdentifier(std::string_view s) {
  if (s.empty() || s.size() > 63) return false;  // 63: PostgreSQL's identifier length
  if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

}  // namespace

struct DbStatement {
  DbCursor* cursor = nullptr;
  DbSession* session = nullptr;
  std::string sql;
  bool hasText = false;
  bool prepared = false;
  SqlTranslation translation;
  std::unique_ptr<DbDriverStatement> driver;
  std::vector<BindSpec> binds;
  std::vector<DefineSpec> defines;  // index = position - 1
  std::vector<DbRowCell> cells;     // a row as StoreRow reads it (PrepareCells)
  uint32_t piecePosition = 0;       // 0: no piecewise column
  uint32_t pieceMax = 0;

  bool executed = false;     // a result set is open (or the statement ran)
  bool resultSet = false;
  bool exhausted = false;    // the result set has no more rows
  bool openedInTransaction = false;

  // Piecewise state of the current row.
  bool pieceActive = false;
  std::string_view pieceValue;
  size_t pieceOffset = 0;
  uint32_t pieceIndex = 0;
  void* pieceBuffer = nullptr;
  uint32_t* pieceLength = nullptr;
};

struct DbBulkState {
  DbBulk* bulk = nullptr;
  DbSession* session = nullptr;
  size_t columns = 0;
  std::unique_ptr<DbDriverBulk> driver;
};

struct DbSession {
  DbLogon* logon = nullptr;
  std::unique_ptr<DbDriverSession> driver;
  std::vector<DbStatement*> statements;  // open cursors (owned through them)
  std::vector<DbBulkState*> bulks;       // open bulk streams
  bool inTransaction = false;
};

namespace {

const char* CodeDescription(DbRc code) {
  switch (code) {
    case kDbOk: return "success";
    case kDbNoData: return "no more rows";
    case kDbNullFetched: return "a null value was fetched into a column without an indicator";
    case kDbStillRunning: return "the call is still running";
    case kDbNeedPiece: return "the next piece of a long value needs a buffer";
    case kDbCancelled: return "the call was cancelled";
    case kDbErrConnect: return "the database refused the logon or cannot be reached";
    case kDbErrNoStore: return "the connect string names no store";
    case kDbErrNotOpen: return "not logged on, or the cursor is not open";
    case kDbErrSql: return "the database rejected the statement";
    case kDbErrUntranslatable: return "the statement cannot be translated for the database";
    case kDbErrBind: return "bad bind, or a placeholder without a value";
    case kDbErrDefine: return "bad column definition";
    case kDbErrTruncated: return "a value did not fit its column buffer";
    case kDbErrExecute: return "the database failed to run the statement";
    case kDbErrNoMemory: return "out of memory in the database client";
    case kDbErrSequence: return "database call out of order";
    case kDbErrBusy: return "the store is locked by another connection";
    case kDbErrConstraint: return "a constraint of the store was violated";
    case kDbErrConnectionLost: return "the connection to the database broke";
    case kDbErrValue: return "a value cannot be converted";
    case kDbErrLongTooBig: return "a long value is larger than its column allows";
    case kDbErrReadOnly: return "the store or the transaction is read-only";
    case kDbErrTransaction: return "transaction call out of order";
    case kDbErrDamaged: return "the store is damaged";
    case kDbErrNoConnectionSlot: return "the database server has no free connection slot";
    case kDbErrPasswordRefused: return "the database did not accept the password of the logon";
    case kDbErrTimeout:
      return "the database did not answer in time: the connect timeout (connect_timeout) or the "
             "statement timeout (statement_timeout) passed";
    default: return "unknown database client code";
  }
}

void CopyText(char* dst, size_t capacity, std::string_view text) {
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

DbRc SetLogonRc(DbLogon* logon, DbRc rc) {
  if (logon != nullptr) logon->rc = rc;
  return rc;
}

// Records an error in the logon (code and text) and returns the code.
DbRc LogonError(DbLogon* logon, DbRc code, std::string_view text) {
  if (logon == nullptr) return code;
  logon->lastError = code;
  CopyText(logon->errorText, kDbErrorTextSize, text.empty() ? CodeDescription(code) : text);
  return SetLogonRc(logon, code);
}

DbRc CursorRc(DbCursor* cursor, DbRc rc) {
  cursor->rc = rc;
  SetLogonRc(cursor->logon, rc);
  return rc;
}

DbRc CursorError(DbCursor* cursor, DbRc code, std::string_view text) {
  cursor->rc = code;
  return LogonError(cursor->logon, code, text);
}

bool CursorUsable(DbCursor* cursor) {
  return cursor != nullptr && cursor->statement != nullptr && cursor->logon != nullptr &&
         cursor->logon->session != nullptr;
}

DbRc CursorNotOpen(DbCursor* cursor) {
  if (cursor != nullptr) cursor->rc = kDbErrNotOpen;
  return kDbErrNotOpen;
}

DbRc BulkNotOpen(DbBulk* bulk) {
  if (bulk != nullptr) bulk->rc = kDbErrNotOpen;
  return kDbErrNotOpen;
}

void EndResult(DbStatement* st) {
  if (st->driver) st->driver->Reset();
  st->executed = false;
  st->resultSet = false;
  st->exhausted = false;
  st->pieceActive = false;
  st->pieceBuffer = nullptr;
  st->pieceLength = nullptr;
}

void FreeStatement(DbStatement* st) {
  EndResult(st);
  delete st;
}

DbRc PrepareNow(DbStatement* st) {
  DbCursor* cursor = st->cursor;
  std::string why;
  SqlTranslation tr;
  if (!sqlTranslate(st->sql, st->session->driver->Dialect(), &tr, &why)) {
    return CursorError(cursor, kDbErrUntranslatable, why);
  }
  if (tr.carriesSecret) {
    // The text held a role password: wiped at once, so that neither this
    // statement nor freed memory keeps it.
    explicit_bzero(st->sql.data(), st->sql.size());
    st->sql.clear();
  }
  std::unique_ptr<DbDriverStatement> drv;
  if (tr.kind != SqlStatementKind::kNoOp) {
    DbDriverError err;
    const DbRc rc = st->session->driver->Prepare(tr, &drv, &err);
    if (rc != kDbOk) return CursorError(cursor, rc, err.text);
  }
  st->translation = std::move(tr);
  st->driver = std::move(drv);
  st->prepared = true;
  return kDbOk;
}

DbRc ResolveBind(const DbStatement* st, std::string_view name, DbParamValue* value,
                 DbDriverError* error) {
  for (const BindSpec& b : st->binds) {
    if (b.name != name) continue;
    *value = DbParamValue();
    if (b.indicator != nullptr && *b.indicator == -1) {
      value->null = true;
    } else if (b.type == kDbTypeInt) {
      int32_t v;
      std::memcpy(&v, b.buffer, sizeof v);
      value->isInt = true;
      value->integer = v;
    } else {
      const char* text = static_cast<const char*>(b.buffer);
      const size_t n = b.length < 0 ? std::strlen(text)
                                    : strnlen(text, static_cast<size_t>(b.length));
      value->text = std::string_view(text, n);
    }
    return kDbOk;
  }
  error->code = kDbErrBind;
  error->text = "placeholder :" + std::string(name) + " has no bound value";
  return kDbErrBind;
}

DbRc Execute(DbCursor* cursor) {
  DbStatement* st = cursor->statement;
  if (!st->hasText) return CursorError(cursor, kDbErrSequence, "no statement was parsed on the cursor");
  if (!st->prepared) {
    const DbRc rc = PrepareNow(st);
    if (rc != kDbOk) return rc;
  }
  EndResult(st);
  cursor->rowsProcessed = 0;
  st->openedInTransaction = st->session->inTransaction;
  if (!st->driver) {  // nothing to send (kNoOp)
    st->executed = true;
    return CursorRc(cursor, kDbOk);
  }
  DbDriverError err;
  const DbRc rc = st->driver->Execute(
      [st](std::string_view name, DbParamValue* value, DbDriverError* e) {
        return ResolveBind(st, name, value, e);
      },
      &err);
  if (rc != kDbOk) {
    st->driver->Reset();
    return CursorError(cursor, rc, err.text);
  }
  st->executed = true;
  st->resultSet = st->driver->HasResultSet();
  cursor->rowsProcessed = st->resultSet ? 0 : static_cast<uint32_t>(st->driver->RowsChanged());
  return CursorRc(cursor, kDbOk);
}

struct RowFlags {
  bool nullWithoutIndicator = false;
  bool truncated = false;
  std::string truncatedText;
};

// The cells a row is read into (DbDriverStatement::ReadRow): one for each
// column up to the last defined, read as the column's define asks.
void PrepareCells(DbStatement* st) {
  size_t n = st->defines.size();
  while (n > 0 && !st->defines[n - 1].used) --n;
  st->cells.assign(n, DbRowCell());
  for (size_t i = 0; i < n; ++i) {
    const DefineSpec& d = st->defines[i];
    st->cells[i].want = !d.used                ? DbRowCell::Want::kSkip
                        : d.type == kDbTypeInt ? DbRowCell::Want::kInt
                                               : DbRowCell::Want::kBytes;
  }
}

// Stores the current row into row `row` of every defined array column.
// REQUIRES: PrepareCells since the defines last changed.
DbRc StoreRow(DbStatement* st, uint32_t row, RowFlags* flags, std::string* error) {
  DbDriverStatement* drv = st->driver.get();
  const size_t columns = static_cast<size_t>(drv->ColumnCount());
  if (st->cells.size() > columns) {
    size_t first = columns;  // the first defined column the result lacks
    while (!st->defines[first].used) ++first;
    *error = "column " + std::to_string(first + 1) + " is defined but the result has " +
             std::to_string(columns);
    return kDbErrDefine;
  }
  drv->ReadRow(st->cells);
  // Held in locals: the stores through cell below could alias the vectors'
  // own fields, which would then be read again for every column.
  const DbRowCell* const cells = st->cells.data();
  const DefineSpec* const defines = st->defines.data();
  const size_t count = st->cells.size();
  for (size_t i = 0; i < count; ++i) {
    const DbRowCell& c = cells[i];
    if (c.want == DbRowCell::Want::kSkip) continue;
    const DefineSpec& d = defines[i];
    char* cell = static_cast<char*>(d.buffer) + static_cast<size_t>(row) * d.rowLength;
    int16_t indicator = 0;
    uint16_t returned = 0;
    if (c.kind == DbColumnKind::kNull) {
      indicator = -1;
      if (d.type == kDbTypeInt) {
        std::memset(cell, 0, sizeof(int32_t));
      } else {
        cell[0] = '\0';
      }
      if (d.indicators == nullptr) flags->nullWithoutIndicator = true;
    } else if (d.type == kDbTypeInt) {
      if (!c.isInt || c.integer < INT32_MIN || c.integer > INT32_MAX) {
        *error = "column " + std::to_string(i + 1) + " of row " + std::to_string(row + 1) +
                 " is not a 32-bit integer";
        return kDbErrValue;
      }
      const int32_t v32 = static_cast<int32_t>(c.integer);
      std::memcpy(cell, &v32, sizeof v32);
      returned = sizeof v32;
    } else {
      const size_t room = static_cast<size_t>(d.rowLength) - 1;
      size_t n = c.bytes.size();
      if (n > room) {
        if (!flags->truncated) {
          flags->truncatedText = "value of column " + std::to_string(i + 1) + " (" +
                                 std::to_string(n) + " bytes) does not fit its " +
                                 std::to_string(d.rowLength) + "-byte buffer";
        }
        flags->truncated = true;
        indicator = n > INT16_MAX ? int16_t{-2} : static_cast<int16_t>(n);
        n = room;
      }
      if (n > 0) std::memcpy(cell, c.bytes.data(), n);
      cell[n] = '\0';
      returned = static_cast<uint16_t>(n);
    }
    if (d.indicators != nullptr) d.indicators[row] = indicator;
    if (d.returnedLengths != nullptr) d.returnedLengths[row] = returned;
  }
  return kDbOk;
}

DbRc CheckFetchable(DbCursor* cursor) {
  DbStatement* st = cursor->statement;
  if (!st->executed || !st->resultSet)
    return CursorError(cursor, kDbErrSequence, "fetch without an executed query on the cursor");
  if (st->pieceActive)
    return CursorError(cursor, kDbErrSequence, "fetch while a long value is incomplete");
  return kDbOk;
}

DbRc FetchArray(DbCursor* cursor, uint32_t rows) {
  DbStatement* st = cursor->statement;
  if (DbRc rc = CheckFetchable(cursor); rc != kDbOk) return rc;
  if (rows == 0 || rows > kDbMaxArrayRows)
    return CursorError(cursor, kDbErrSequence, "a fetch asks for 1 to 1000 rows");
  if (st->piecePosition != 0)
    return CursorError(cursor, kDbErrSequence, "a cursor with a piecewise column fetches one row at a time");
  RowFlags flags;
  PrepareCells(st);
  uint32_t got = 0;
  while (got < rows && !st->exhausted) {
    DbDriverError err;
    const DbRc rc = st->driver->Next(&err);
    if (rc == kDbNoData) {
      st->exhausted = true;
      break;
    }
    if (rc != kDbOk) {
      cursor->rowsProcessed += got;
      return CursorError(cursor, rc, err.text);
    }
    std::string why;
    const DbRc stored = StoreRow(st, got, &flags, &why);
    if (stored != kDbOk) {
      cursor->rowsProcessed += got;
      return CursorError(cursor, stored, why);
    }
    ++got;
  }
  cursor->rowsProcessed += got;
  if (flags.truncated) return CursorError(cursor, kDbErrTruncated, flags.truncatedText);
  if (flags.nullWithoutIndicator) {
    return CursorError(cursor, kDbNullFetched, CodeDescription(kDbNullFetched));
  }
  return CursorRc(cursor, st->exhausted ? kDbNoData : kDbOk);
}

template <typename F>
DbRc Guard(DbLogon* logon, F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return LogonError(logon, kDbErrNoMemory, "");
  } catch (...) {
    return LogonError(logon, kDbErrExecute, "unexpected failure in the database client");
  }
}

// Splits a connect string into its engine and the part the driver takes.
enum class Route { kNone, kSqlite, kPostgres };

Route RouteOf(std::string_view connect, std::string_view* rest) {
  while (!connect.empty() && std::isspace(static_cast<unsigned char>(connect.front())))
    connect.remove_prefix(1);
  while (!connect.empty() && std::isspace(static_cast<unsigned char>(connect.back())))
    connect.remove_suffix(1);
  *rest = connect;
  if (connect.empty()) return Route::kNone;
  if (connect.substr(0, 7) == "sqlite:") {
    *rest = connect.substr(7);
    return rest->empty() ? Route::kNone : Route::kSqlite;
  }
  if (connect.substr(0, 13) == "postgresql://" || connect.substr(0, 11) == "postgres://")
    return Route::kPostgres;
  // libpq's key=value form starts with a keyword and "=".
  size_t i = 0;
  while (i < connect.size() &&
         (std::isalpha(static_cast<unsigned char>(connect[i])) || connect[i] == '_'))
    ++i;
  size_t j = i;
  while (j < connect.size() && connect[j] == ' ') ++j;
  if (i > 0 && j < connect.size() && connect[j] == '=') return Route::kPostgres;
  return Route::kSqlite;
}

}  // namespace

DbRc dbcLogon(DbLogon* logon, std::string_view user, std::string_view password,
              std::string_view connect, uint32_t flags) {
  if (logon == nullptr) return kDbErrNotOpen;
  return Guard(logon, [&]() -> DbRc {
    if (logon->session != nullptr)
      return LogonError(logon, kDbErrSequence, "the logon area is already logged on");
    *logon = DbLogon();
    std::string_view rest;
    const Route route = RouteOf(connect, &rest);
    if (route == Route::kNone) return LogonError(logon, kDbErrNoStore, "");
    std::unique_ptr<DbDriverSession> driver;
    DbDriverError err;
    const bool overrideUser = (flags & kDbLogonOverrideUser) != 0;
    const DbRc rc = route == Route::kSqlite
                        ? dbSqliteLogon(rest, flags, &driver, &err)
                        : dbPgLogon(user, password, rest, overrideUser, &driver, &err);
    if (rc != kDbOk) return LogonError(logon, rc, err.text);
    auto session = std::make_unique<DbSession>();
    session->logon = logon;
    session->driver = std::move(driver);
    logon->passwordUsed = session->driver->UsedPassword();
    logon->session = session.release();
    return SetLogonRc(logon, kDbOk);
  });
}

DbEngine dbcEngineOf(std::string_view connect) {
  std::string_view rest;
  switch (RouteOf(connect, &rest)) {
    case Route::kSqlite: return DbEngine::kSqlite;
    case Route::kPostgres: return DbEngine::kPostgres;
    default: return DbEngine::kNone;
  }
}

std::string dbcConnectUser(std::string_view connect) {
  std::string_view rest;
  return RouteOf(connect, &rest) == Route::kPostgres ? dbPgConnectUser(rest) : "";
}

DbRc dbcLogoff(DbLogon* logon) {
  if (logon == nullptr) return kDbErrNotOpen;
  return Guard(logon, [&]() -> DbRc {
    DbSession* session = logon->session;
    if (session == nullptr) return LogonError(logon, kDbErrNotOpen, "not logged on");
    for (DbBulkState* b : session->bulks) {
      b->bulk->state = nullptr;
      delete b;
    }
    for (DbStatement* st : session->statements) {
      st->cursor->statement = nullptr;
      FreeStatement(st);
    }
    session->bulks.clear();
    session->statements.clear();
    if (session->inTransaction) {
      DbDriverError ignored;
      session->driver->Rollback(&ignored);
    }
    delete session;
    logon->session = nullptr;
    logon->nonBlocking = false;
    return SetLogonRc(logon, kDbOk);
  });
}

DbEngine dbcEngine(const DbLogon* logon) {
  if (logon == nullptr || logon->session == nullptr) return DbEngine::kNone;
  return logon->session->driver->Engine();
}

DbRc dbcOpen(DbCursor* cursor, DbLogon* logon) {
  if (cursor == nullptr) return kDbErrNotOpen;
  return Guard(logon, [&]() -> DbRc {
    if (logon == nullptr || logon->session == nullptr) {
      cursor->rc = kDbErrNotOpen;
      return LogonError(logon, kDbErrNotOpen, "not logged on");
    }
    if (cursor->statement != nullptr) return CursorError(cursor, kDbErrSequence, "the cursor is already open");
    auto st = std::make_unique<DbStatement>();
    st->cursor = cursor;
    st->session = logon->session;
    logon->session->statements.push_back(st.get());
    cursor->logon = logon;
    cursor->rowsProcessed = 0;
    cursor->statement = st.release();
    return CursorRc(cursor, kDbOk);
  });
}

DbRc dbcClose(DbCursor* cursor) {
  if (cursor == nullptr) return kDbErrNotOpen;
  return Guard(cursor->logon, [&]() -> DbRc {
    DbStatement* st = cursor->statement;
    if (st == nullptr) {
      cursor->rc = kDbErrNotOpen;
      return kDbErrNotOpen;
    }
    auto& list = st->session->statements;
    list.erase(std::remove(list.begin(), list.end(), st), list.end());
    FreeStatement(st);
    cursor->statement = nullptr;
    cursor->rowsProcessed = 0;
    return CursorRc(cursor, kDbOk);
  });
}

DbRc dbcParse(DbCursor* cursor, const char* sql, int32_t length, bool deferred) {
  if (!CursorUsable(cursor)) return CursorNotOpen(cursor);
  return Guard(cursor->logon, [&]() -> DbRc {
    if (sql == nullptr) return CursorError(cursor, kDbErrSql, "no statement text");
    DbStatement* st = cursor->statement;
    const std::string_view text(sql, length < 0 ? std::strlen(sql) : static_cast<size_t>(length));
    // The text the cursor holds prepared already (a read run again over the
    // next range): on SQLite the prepared statement is kept and only reset,
    // which spares translating and preparing it again.  Binds and defines go
    // as for any text; every placeholder is bound anew at the execution.
    const bool again = st->prepared && st->driver && st->sql == text &&
                       st->session->driver->Dialect() == SqlDialect::kSqlite;
    EndResult(st);
    st->binds.clear();
    st->defines.clear();
    st->piecePosition = 0;
    st->pieceMax = 0;
    if (!again) {
      st->driver.reset();
      st->prepared = false;
      st->translation = SqlTranslation();
      st->sql.assign(text);
    }
    st->hasText = true;
    cursor->rowsProcessed = 0;
    if (!deferred && !st->prepared) {
      const DbRc rc = PrepareNow(st);
      if (rc != kDbOk) return rc;
    }
    return CursorRc(cursor, kDbOk);
  });
}

DbRc dbcBindByName(DbCursor* cursor, const char* name, const void* buffer, int32_t length,
                   int type, const int16_t* indicator) {
  if (!CursorUsable(cursor)) return CursorNotOpen(cursor);
  return Guard(cursor->logon, [&]() -> DbRc {
    if (name == nullptr || buffer == nullptr)
      return CursorError(cursor, kDbErrBind, "a bind needs a name and a buffer");
    if (type != kDbTypeInt && type != kDbTypeText)
      return CursorError(cursor, kDbErrBind, "bind type " + std::to_string(type) + " is not supported");
    if (type == kDbTypeText && length == 0)
      return CursorError(cursor, kDbErrBind, "a text bind needs length -1 or its buffer's size");
    std::string key = LowerName(name);
    if (key.empty()) return CursorError(cursor, kDbErrBind, "empty placeholder name");
    DbStatement* st = cursor->statement;
    BindSpec spec{key, buffer, length, type, indicator};
    auto it = std::find_if(st->binds.begin(), st->binds.end(),
                           [&](const BindSpec& b) { return b.name == key; });
    if (it != st->binds.end()) {
      *it = std::move(spec);
    } else {
      st->binds.push_back(std::move(spec));
    }
    return CursorRc(cursor, kDbOk);
  });
}

DbRc dbcDefine(DbCursor* cursor, uint32_t position, void* buffer, int32_t rowLength, int type,
               int16_t* indicators, uint16_t* returnedLengths) {
  if (!CursorUsable(cursor)) return CursorNotOpen(cursor);
  return Guard(cursor->logon, [&]() -> DbRc {
    // Positions are small in every statement we run; this bounds the table.
    constexpr uint32_t kMaxPosition = 1000;
    if (position == 0 || position > kMaxPosition || buffer == nullptr)
      return CursorError(cursor, kDbErrDefine, "bad column position or buffer");
    if (type == kDbTypeInt) {
      if (rowLength != static_cast<int32_t>(sizeof(int32_t)))
        return CursorError(cursor, kDbErrDefine, "an integer column has 4 bytes a row");
    } else if (type == kDbTypeText) {
      if (rowLength < 1 || rowLength > UINT16_MAX)
        return CursorError(cursor, kDbErrDefine, "a text column has 1 to 65535 bytes a row");
    } else {
      return CursorError(cursor, kDbErrDefine,
                         "column type " + std::to_string(type) + " is not supported by an array define");
    }
    DbStatement* st = cursor->statement;
    if (position == st->piecePosition) st->piecePosition = 0;
    if (st->defines.size() < position) st->defines.resize(position);
    st->defines[position - 1] = DefineSpec{true, buffer, rowLength, type, indicators, returnedLengths};
    return CursorRc(cursor, kDbOk);
  });
}

DbRc dbcDefinePiecewise(DbCursor* cursor, uint32_t position, uint32_t maxLength, int type) {
  if (!CursorUsable(cursor)) return CursorNotOpen(cursor);
  return Guard(cursor->logon, [&]() -> DbRc {
    if (type != kDbTypeLongRaw || position == 0 || maxLength == 0 || maxLength > kDbLongMax)
      return CursorError(cursor, kDbErrDefine,
                         "a piecewise column is long raw (24) with a maximum of at most " +
                             std::to_string(kDbLongMax) + " bytes");
    DbStatement* st = cursor->statement;
    if (position <= st->defines.size()) st->defines[position - 1] = DefineSpec();
    st->piecePosition = position;
    st->pieceMax = maxLength;
    return CursorRc(cursor, kDbOk);
  });
}

DbRc dbcExecute(DbCursor* cursor) {
  if (!CursorUsable(cursor)) return CursorNotOpen(cursor);
  return Guard(cursor->logon, [&]() -> DbRc { return Execute(cursor); });
}

DbRc dbcExecuteFetch(DbCursor* cursor, uint32_t rows) {
  if (!CursorUsable(cursor)) return CursorNotOpen(cursor);
  return Guard(cursor->logon, [&]() -> DbRc {
    const DbRc rc = Execute(cursor);
    if (rc != kDbOk) return rc;
    return FetchArray(cursor, rows);
  });
}

DbRc dbcFetch(DbCursor* cursor, uint32_t rows) {
  if (!CursorUsable(cursor)) return CursorNotOpen(cursor);
  return Guard(cursor->logon, [&]() -> DbRc { return FetchArray(cursor, rows); });
}

DbRc dbcFetchRow(DbCursor* cursor) {
  if (!CursorUsable(cursor)) return CursorNotOpen(cursor);
  return Guard(cursor->logon, [&]() -> DbRc {
    DbStatement* st = cursor->statement;
    if (st->piecePosition == 0) return FetchArray(cursor, 1);
    if (st->pieceActive) {
      if (st->pieceBuffer == nullptr || st->pieceLength == nullptr)
        return CursorError(cursor, kDbErrSequence, "no buffer was set for the next piece");
      const size_t remaining = st->pieceValue.size() - st->pieceOffset;
      const size_t n = std::min<size_t>(remaining, *st->pieceLength);
      if (n > 0) std::memcpy(st->pieceBuffer, st->pieceValue.data() + st->pieceOffset, n);
      *st->pieceLength = static_cast<uint32_t>(n);
      st->pieceOffset += n;
      st->pieceBuffer = nullptr;
      st->pieceLength = nullptr;
      ++st->pieceIndex;
      if (st->pieceOffset < st->pieceValue.size()) return CursorRc(cursor, kDbNeedPiece);
      st->pieceActive = false;
      ++cursor->rowsProcessed;
      return CursorRc(cursor, kDbOk);
    }
    if (DbRc rc = CheckFetchable(cursor); rc != kDbOk) return rc;
    if (st->exhausted) return CursorRc(cursor, kDbNoData);
    DbDriverError err;
    const DbRc rc = st->driver->Next(&err);
    if (rc == kDbNoData) {
      st->exhausted = true;
      return CursorRc(cursor, kDbNoData);
    }
    if (rc != kDbOk) return CursorError(cursor, rc, err.text);
    const int col = static_cast<int>(st->piecePosition) - 1;
    if (col >= st->driver->ColumnCount())
      return CursorError(cursor, kDbErrDefine, "the piecewise column is not in the result");
    RowFlags flags;
    std::string why;
    PrepareCells(st);
    if (DbRc stored = StoreRow(st, 0, &flags, &why); stored != kDbOk)
      return CursorError(cursor, stored, why);
    const std::string_view value = st->driver->ColumnKind(col) == DbColumnKind::kNull
                                       ? std::string_view()
                                       : st->driver->ColumnBytes(col);
    if (value.size() > st->pieceMax) {
      return CursorError(cursor, kDbErrLongTooBig,
                         "long value of " + std::to_string(value.size()) + " bytes exceeds the column's " +
                             std::to_string(st->pieceMax));
    }
    st->pieceValue = value;
    st->pieceOffset = 0;
    st->pieceIndex = 0;
    st->pieceActive = true;
    return CursorRc(cursor, kDbNeedPiece);
  });
}

DbRc dbcGetPieceInfo(DbCursor* cursor, uint32_t* position, uint32_t* pieceIndex) {
  if (!CursorUsable(cursor)) return CursorNotOpen(cursor);
  DbStatement* st = cursor->statement;
  if (!st->pieceActive) return CursorError(cursor, kDbErrSequence, "no long value is being fetched");
  if (position != nullptr) *position = st->piecePosition;
  if (pieceIndex != nullptr) *pieceIndex = st->pieceIndex;
  return CursorRc(cursor, kDbOk);
}

DbRc dbcSetPieceBuffer(DbCursor* cursor, void* buffer, uint32_t* length) {
  if (!CursorUsable(cursor)) return CursorNotOpen(cursor);
  DbStatement* st = cursor->statement;
  if (!st->pieceActive) return CursorError(cursor, kDbErrSequence, "no long value is being fetched");
  if (buffer == nullptr || length == nullptr || *length == 0)
    return CursorError(cursor, kDbErrDefine, "a piece buffer needs a size");
  st->pieceBuffer = buffer;
  st->pieceLength = length;
  return CursorRc(cursor, kDbOk);
}

DbRc dbcErrorText(const DbLogon* logon, DbRc code, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return kDbErrBind;
  if (logon != nullptr && code != kDbOk && logon->lastError == code && logon->errorText[0] != '\0') {
    CopyText(buffer, capacity, std::string_view(logon->errorText, strnlen(logon->errorText, kDbErrorTextSize)));
  } else {
    CopyText(buffer, capacity, CodeDescription(code));
  }
  return kDbOk;
}

DbRc dbcNonBlockingOn(DbLogon* logon) {
  if (logon == nullptr || logon->session == nullptr) return LogonError(logon, kDbErrNotOpen, "not logged on");
  logon->nonBlocking = true;
  return SetLogonRc(logon, kDbOk);
}

DbRc dbcNonBlockingOff(DbLogon* logon) {
  if (logon == nullptr || logon->session == nullptr) return LogonError(logon, kDbErrNotOpen, "not logged on");
  logon->nonBlocking = false;
  return SetLogonRc(logon, kDbOk);
}

DbRc dbcSetReadAhead(DbLogon* logon, bool allowed) {
  if (logon == nullptr || logon->session == nullptr) return LogonError(logon, kDbErrNotOpen, "not logged on");
  logon->session->driver->SetReadAhead(allowed);
  return SetLogonRc(logon, kDbOk);
}

namespace {

// A setting of the logon's session that the driver may refuse: call(driver,
// error) gives the driver's code.
template <typename Call>
DbRc SessionSetting(DbLogon* logon, Call call) {
  if (logon == nullptr || logon->session == nullptr) return LogonError(logon, kDbErrNotOpen, "not logged on");
  return Guard(logon, [&]() -> DbRc {
    DbDriverError err;
    const DbRc rc = call(logon->session->driver.get(), &err);
    if (rc != kDbOk) return LogonError(logon, rc, err.text);
    return SetLogonRc(logon, kDbOk);
  });
}

}  // namespace

DbRc dbcSetPageCache(DbLogon* logon, uint32_t kib) {
  return SessionSetting(logon, [&](DbDriverSession* driver, DbDriverError* err) {
    return driver->SetPageCache(kib, err);
  });
}

DbRc dbcSetBulkWrite(DbLogon* logon, bool on) {
  return SessionSetting(logon, [&](DbDriverSession* driver, DbDriverError* err) {
    return driver->SetBulkWrite(on, err);
  });
}

DbRc dbcDataVersion(DbLogon* logon, uint64_t* version) {
  if (version == nullptr) return LogonError(logon, kDbErrBind, "no place for the data version");
  *version = 0;
  return SessionSetting(logon, [&](DbDriverSession* driver, DbDriverError* err) {
    return driver->DataVersion(version, err);
  });
}


DbRc dbcBreak(DbLogon* logon) {
  // No return code is stored: the logon belongs to the thread being cancelled.
  if (logon == nullptr || logon->session == nullptr) return kDbErrNotOpen;
  logon->session->driver->Break();
  return kDbOk;
}

namespace {

DbRc BeginTransaction(DbLogon* logon, bool snapshot) {
  if (logon == nullptr || logon->session == nullptr) return LogonError(logon, kDbErrNotOpen, "not logged on");
  return Guard(logon, [&]() -> DbRc {
    DbSession* session = logon->session;
    if (session->inTransaction)
      return LogonError(logon, kDbErrTransaction, "a transaction is already open");
    DbDriverError err;
    const DbRc rc = session->driver->Begin(snapshot, &err);
    if (rc != kDbOk) return LogonError(logon, rc, err.text);
    session->inTransaction = true;
    return SetLogonRc(logon, kDbOk);
  });
}

// Ends the result sets opened inside the transaction, so that no engine
// resource outlives it.
void EndTransactionResults(DbSession* session) {
  for (DbStatement* st : session->statements) {
    if (st->executed && st->openedInTransaction) EndResult(st);
  }
}

DbRc EndTransaction(DbLogon* logon, bool commit) {
  if (logon == nullptr || logon->session == nullptr) return LogonError(logon, kDbErrNotOpen, "not logged on");
  return Guard(logon, [&]() -> DbRc {
    DbSession* session = logon->session;
    if (!session->inTransaction) return LogonError(logon, kDbErrTransaction, "no transaction is open");
    DbDriverError err;
    if (commit) {
      // Rows still buffered in bulk streams belong to this transaction.
      for (DbBulkState* b : session->bulks) {
        if (DbRc rc = b->driver->Flush(&err); rc != kDbOk) return LogonError(logon, rc, err.text);
      }
    }
    EndTransactionResults(session);
    const DbRc rc = commit ? session->driver->Commit(&err) : session->driver->Rollback(&err);
    if (rc != kDbOk && commit) return LogonError(logon, rc, err.text);  // still open: roll back
    session->inTransaction = false;
    if (rc != kDbOk) return LogonError(logon, rc, err.text);
    return SetLogonRc(logon, kDbOk);
  });
}

}  // namespace

DbRc dbcBegin(DbLogon* logon) { return BeginTransaction(logon, false); }
DbRc dbcBeginSnapshot(DbLogon* logon) { return BeginTransaction(logon, true); }

DbRc dbcBeginSnapshotOf(DbLogon* logon, DbLogon* source) {
  if (logon == nullptr || logon->session == nullptr) return LogonError(logon, kDbErrNotOpen, "not logged on");
  if (source == nullptr || source->session == nullptr || source == logon)
    return LogonError(logon, kDbErrSequence, "no other logon to share a snapshot with");
  return Guard(logon, [&]() -> DbRc {
    DbSession* session = logon->session;
    if (session->inTransaction)
      return LogonError(logon, kDbErrTransaction, "a transaction is already open");
    if (!source->session->inTransaction ||
        source->session->driver->Engine() != session->driver->Engine())
      return LogonError(logon, kDbErrSequence, "the other logon has no snapshot to share");
    DbDriverError err;
    const DbRc rc = session->driver->BeginSnapshotOf(source->session->driver.get(), &err);
    if (rc != kDbOk) return LogonError(logon, rc, err.text);
    session->inTransaction = true;
    return SetLogonRc(logon, kDbOk);
  });
}
DbRc dbcCommit(DbLogon* logon) { return EndTransaction(logon, true); }
DbRc dbcRollback(DbLogon* logon) { return EndTransaction(logon, false); }

DbRc dbcExecuteText(DbLogon* logon, std::string_view sql) {
  DbCursor cursor{};
  DbRc rc = dbcOpen(&cursor, logon);
  if (rc != kDbOk) return rc;
  rc = dbcParse(&cursor, sql.data(), static_cast<int32_t>(sql.size()), false);
  if (rc == kDbOk) rc = dbcExecute(&cursor);
  // Keep the statement's return code (and its error text) over the close's.
  const DbRc lastError = logon->lastError;
  dbcClose(&cursor);
  logon->lastError = lastError;
  return SetLogonRc(logon, rc);
}

namespace {

// Runs sql, a count of the rows that describe name of table (bound as :tbl
// and :col), into *found: a count above 0.
DbRc CountDescribed(DbLogon* logon, const char* sql, std::string_view table,
                    std::string_view name, bool* found) {
  const std::string tableText(table);
  const std::string columnText(name);
  DbCursor cursor{};
  DbRc rc = dbcOpen(&cursor, logon);
  if (rc != kDbOk) return rc;
  int32_t count = 0;
  int16_t indicator = 0;
  rc = dbcParse(&cursor, sql, -1, false);
  if (rc == kDbOk) rc = dbcBindByName(&cursor, ":tbl", tableText.c_str(), -1, kDbTypeText);
  if (rc == kDbOk) rc = dbcBindByName(&cursor, ":col", columnText.c_str(), -1, kDbTypeText);
  if (rc == kDbOk) rc = dbcDefine(&cursor, 1, &count, sizeof count, kDbTypeInt, &indicator);
  if (rc == kDbOk) rc = dbcExecuteFetch(&cursor, 1);
  if (rc == kDbNoData) rc = kDbOk;
  if (rc == kDbOk) *found = indicator != -1 && count > 0;
  const DbRc lastError = logon->lastError;
  dbcClose(&cursor);
  logon->lastError = lastError;
  return SetLogonRc(logon, rc);
}

}  // namespace

DbRc dbcTableHasColumn(DbLogon* logon, std::string_view table, std::string_view column,
                       bool* found) {
  if (found == nullptr) return kDbErrBind;
  *found = false;
  if (!IsPlainIdentifier(table) || !IsPlainIdentifier(column)) return kDbErrBind;
  // The engines' own descriptions of a table's columns; the names are bound.
  const char* sql =
      dbcEngine(logon) == DbEngine::kPostgres
          ? "SELECT count(*) FROM pg_catalog.pg_attribute WHERE attrelid = to_regclass(:tbl) "
            "AND attname = :col AND attnum > 0 AND NOT attisdropped"
          : "SELECT count(*) FROM pragma_table_info(:tbl) WHERE name = :col";
  return CountDescribed(logon, sql, table, column, found);
}

DbRc dbcTableHasTrigger(DbLogon* logon, std::string_view table, std::string_view trigger,
                        bool* found) {
  if (found == nullptr) return kDbErrBind;
  *found = false;
  if (!IsPlainIdentifier(table) || !IsPlainIdentifier(trigger)) return kDbErrBind;
  const char* sql =
      dbcEngine(logon) == DbEngine::kPostgres
          ? "SELECT count(*) FROM pg_catalog.pg_trigger WHERE tgrelid = to_regclass(:tbl) "
            "AND tgname = :col AND NOT tgisinternal"
          : "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = :tbl "
            "AND name = :col";
  return CountDescribed(logon, sql, table, trigger, found);
}

DbRc dbcPasswordVerifier(DbLogon* logon, std::string_view role, std::string_view password,
                         std::string* verifier) {
  if (logon == nullptr) return kDbErrNotOpen;
  return Guard(logon, [&]() -> DbRc {
    if (logon->session == nullptr) return LogonError(logon, kDbErrNotOpen, "not logged on");
    DbDriverError err;
    const DbRc rc = logon->session->driver->PasswordVerifier(role, password, verifier, &err);
    if (rc != kDbOk) return LogonError(logon, rc, err.text);
    return SetLogonRc(logon, kDbOk);
  });
}

DbRc dbcBulkOpen(DbBulk* bulk, DbLogon* logon, std::string_view table,
                 std::span<const std::string_view> columns, uint32_t options) {
  if (bulk == nullptr) return kDbErrNotOpen;
  if (logon == nullptr || logon->session == nullptr) {
    bulk->rc = kDbErrNotOpen;
    return LogonError(logon, kDbErrNotOpen, "not logged on");
  }
  return Guard(logon, [&]() -> DbRc {
    auto fail = [&](DbRc code, std::string_view text) {
      bulk->rc = code;
      return LogonError(logon, code, text);
    };
    if (bulk->state != nullptr) return fail(kDbErrSequence, "the bulk stream is already open");
    DbSession* session = logon->session;
    if (!session->inTransaction) return fail(kDbErrTransaction, "a bulk load runs inside dbcBegin");
    // A table is a plain identifier, or SCHEMA.TABLE of two; the system
    // schema is a name prefix on SQLite, as the dialect translation has it.
    std::string tableName(table);
    const size_t dot = table.find('.');
    const std::string_view schema = dot == std::string_view::npos ? std::string_view() : table.substr(0, dot);
    const std::string_view bare = dot == std::string_view::npos ? table : table.substr(dot + 1);
    if (!IsPlainIdentifier(bare) || (dot != std::string_view::npos && !IsPlainIdentifier(schema)))
      return fail(kDbErrBind, "bulk table name is not a plain identifier");
    if (dot != std::string_view::npos && session->driver->Dialect() == SqlDialect::kSqlite) {
      if (LowerName(schema) != "system")
        return fail(kDbErrBind, "SQLite stores know no schema but system");
      tableName = "system_" + std::string(bare);
    }
    if (columns.empty() || columns.size() > kDbBulkMaxColumns)
      return fail(kDbErrBind, "a bulk stream has 1 to 32 columns");
    for (std::string_view c : columns) {
      if (!IsPlainIdentifier(c)) return fail(kDbErrBind, "bulk column name is not a plain identifier");
    }
    auto state = std::make_unique<DbBulkState>();
    DbDriverError err;
    const DbRc rc = session->driver->BulkOpen(tableName, columns, (options & kDbBulkFrozen) != 0,
                                              &state->driver, &err);
    if (rc != kDbOk) return fail(rc, err.text);
    state->bulk = bulk;
    state->session = session;
    state->columns = columns.size();
    session->bulks.push_back(state.get());
    bulk->logon = logon;
    bulk->rowsAdded = 0;
    bulk->state = state.release();
    bulk->rc = kDbOk;
    return SetLogonRc(logon, kDbOk);
  });
}

DbRc dbcBulkAdd(DbBulk* bulk, std::span<const DbBulkValue> row) {
  if (bulk == nullptr || bulk->state == nullptr) return BulkNotOpen(bulk);
  DbLogon* logon = bulk->logon;
  return Guard(logon, [&]() -> DbRc {
    DbBulkState* state = bulk->state;
    if (row.size() != state->columns) {
      bulk->rc = kDbErrBind;
      return LogonError(logon, kDbErrBind, "a bulk row has " + std::to_string(row.size()) +
                                               " values for " + std::to_string(state->columns) +
                                               " columns");
    }
    DbDriverError err;
    const DbRc rc = state->driver->Add(row, &err);
    bulk->rc = rc;
    if (rc != kDbOk) return LogonError(logon, rc, err.text);
    ++bulk->rowsAdded;
    return SetLogonRc(logon, kDbOk);
  });
}

DbRc dbcBulkClose(DbBulk* bulk) {
  if (bulk == nullptr || bulk->state == nullptr) return BulkNotOpen(bulk);
  DbLogon* logon = bulk->logon;
  return Guard(logon, [&]() -> DbRc {
    DbBulkState* state = bulk->state;
    DbDriverError err;
    const DbRc rc = state->driver->Flush(&err);
    auto& list = state->session->bulks;
    list.erase(std::remove(list.begin(), list.end(), state), list.end());
    delete state;
    bulk->state = nullptr;
    bulk->rc = rc;
    if (rc != kDbOk) return LogonError(logon, rc, err.text);
    return SetLogonRc(logon, kDbOk);
  });
}
