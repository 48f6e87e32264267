// SQL dialect translation: the one place where the store layer's statement
// texts are turned into the SQL of the engine that runs them.
//
// The store layer writes its statements in one dialect (optimizer hints in
// /*+ */ comments, NVL, old-style outer joins marked with (+), :name
// placeholders, SELECT sysdate FROM dual, tables of the schema system and the
// role-enabling block).  sqlTranslate rewrites one statement for SQLite or
// PostgreSQL:
//
//   construct                 SQLite                      PostgreSQL
//   /*+ ... */                kept                        kept
//   NVL(a,b)                  IFNULL(a,b)                 COALESCE(a,b)
//   (+) outer joins           LEFT JOIN ... ON            same
//   (Q1) INTERSECT (Q2)       SELECT c FROM (Qi) AS sN    kept
//                             for every member, c the
//                             member's one column (or *)
//   IN ( (SELECT ...) )       IN ( SELECT ... )           same
//   :name                     kept                        $n, one per occurrence
//   LIKE without ESCAPE       kept                        LIKE ... ESCAPE ''
//   sysdate, FROM dual        CURRENT_TIMESTAMP, dropped  same
//   seq.NEXTVAL / CURRVAL     refused                     nextval('seq') / currval('seq')
//   system.X                  system_X                    kept (schema system)
//   role block                no-op                       SET ROLE "R"
//   CREATE TRIGGER ... BEGIN  kept, with the body's ";"    refused
//     stmt; ... END
//   /*+ ORDERED */ ... FROM   FROM a x NOT INDEXED        kept
//     a x, b y WHERE ...        CROSS JOIN b y WHERE ...
//     x.k = y.k ... ORDER BY    ORDER BY x.k[, ...]
//     y.k[, ...]
//
// The last rule is the ORDERED hint in SQLite's terms, for a join of two
// tables read in the order of their join key: the first table drives, read
// along its rows (in row-id order), and each row's partners are found by a
// seek into the second, so where the key is the first table's row id the rows
// stream in key order without a sort or a temporary table.  It applies only
// where the join condition is one of the ANDs at the top of WHERE and
// nothing but that ORDER BY follows; any other shape keeps SQLite's own plan.
// The translation knows no table or column of the store: the statements say
// which order they need (the store layer's reads name their tie-break
// column themselves).
//
// Everything else is copied byte for byte, white space, comments and string
// literals included.  A statement the translator does not understand (a (+)
// where no join can carry it, set operators of different precedence at one
// level, PL/SQL other than the role block, positional placeholders, more than
// one statement) is refused with an error text; nothing is ever passed on
// half-translated.
#ifndef KORVEX_PLATFORM_SQLDIALECT_H_
#define KORVEX_PLATFORM_SQLDIALECT_H_

#include <string>
#include <string_view>
#include <vector>

enum class SqlDialect { kSqlite, kPostgres };

enum class SqlStatementKind {
  kQuery,   // returns rows: SELECT, a compound, WITH
  kOther,   // DML, DDL, SET ROLE, transaction control
  kNoOp,    // nothing to send (the role block on SQLite)
};

struct SqlTranslation {
  std::string text;                 // the engine's statement; empty for kNoOp
  SqlStatementKind kind = SqlStatementKind::kOther;
  // PostgreSQL: the placeholder name (lower case, without the colon) of $1,
  // $2, ... in order.  SQLite keeps its :name placeholders; this list then
  // holds each name once, in order of first use.
  std::vector<std::string> parameters;
  bool carriesSecret = false;       // the input held a password (role block)
};

// Translates sql for dialect into *out.  Returns true on success; on failure
// returns false, leaves *out empty and puts a one-line reason into *error.
// The reason never quotes a role block (it holds a password).
// REQUIRES: out and error are not null.
bool sqlTranslate(std::string_view sql, SqlDialect dialect, SqlTranslation* out,
                  std::string* error);

#endif  // KORVEX_PLATFORM_SQLDIALECT_H_
