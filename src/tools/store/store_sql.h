// Small helpers of korvex-store over the database client: one statement on
// its own cursor with bound values, and the error line of a failed call.
//
// Every value from outside (DNs, attribute values, names) reaches the
// database as a bound value; statement texts are fixed, or built only from
// checked plain identifiers (IsPlainIdentifier).
#ifndef KORVEX_TOOLS_STORE_STORE_SQL_H_
#define KORVEX_TOOLS_STORE_STORE_SQL_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dbclient.h"

namespace korvex_store {

// "what failed: the database's reason" for the latest error on logon.
std::string DbFailure(const DbLogon& logon, DbRc rc, std::string_view what);

// Runs one statement without binds; false with *error set on failure.
bool ExecSql(DbLogon* logon, std::string_view sql, std::string* error);

// True for [a-z][a-z0-9_]*: the only names ever spliced into statements.
bool IsPlainIdentifier(std::string_view name);

// One statement on a cursor of its own; the cursor closes with the object.
// Bound values are copied and stay valid until the object is destroyed.
class SqlStatement {
 public:
  explicit SqlStatement(DbLogon* logon) : logon_(logon) {}
  ~SqlStatement();
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  // Opens the cursor (once) and parses sql now, so its errors show here.
  DbRc Parse(std::string_view sql);
  DbRc BindText(const char* name, std::string_view value);
  DbRc BindInt(const char* name, int32_t value);
  // Executes; a query is left before its first row.
  DbRc Execute();
  // Executes a query and reads every row: each of the first `columns`
  // columns as text of at most kStoreValueMax bytes (a null reads as "").
  DbRc FetchAll(size_t columns, std::vector<std::vector<std::string>>* rows);
  DbCursor* cursor() { return &cursor_; }

 private:
  DbLogon* logon_;
  DbCursor cursor_{};
  std::deque<std::string> texts_;
  std::deque<int32_t> ints_;
};

// Runs a query with the given text binds (name, value) and returns its
// single integer column of the first row in *value; *found false when the
// query gave no row or a null.  False with *error on failure.
bool QueryInt(DbLogon* logon, std::string_view sql,
              const std::vector<std::pair<const char*, std::string>>& binds, int64_t* value,
              bool* found, std::string* error);

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_SQL_H_
