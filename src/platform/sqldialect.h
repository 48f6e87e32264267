// SQL dialect translation: the one place where the store layer's statement
// texts are turned into the SQL of the engine that runs them.
//
// The store layer writes its statements in one dialect (optimizer hints in
// /*+ */ comments, NVL, old-style outer joins marked with (+), :name
// placeholders, SELECT sysdate FROM dual, system.vmq_instance and the
// role-enabling block).  sqlTranslate rewrites one statement for SQLite or
// PostgreSQL:
//
//   construct                 SQLite                      PostgreSQL
//   /*+ ... */                kept                        kept
//   NVL(a,b)                  IFNULL(a,b)                 COALESCE(a,b)
//   (+) outer joins           LEFT JOIN ... ON            same
//   (Q1) INTERSECT (Q2)       SELECT entryid FROM (Qi)    kept
//                             AS sN for every member
//   IN ( (SELECT ...) )       IN ( SELECT ... )           same
//   :name                     kept                        $n, one per occurrence
//   LIKE without ESCAPE       kept                        LIKE ... ESCAPE ''
//   sysdate, FROM dual        CURRENT_TIMESTAMP, dropped  same
//   seq.NEXTVAL / CURRVAL     refused                     nextval('seq') / currval('seq')
//   system.X                  system_X                    kept (schema system)
//   role block                no-op                       SET ROLE "R"
//   ORDER BY s.entryid        ORDER BY s.entryid,         same
//     (s: ds_attrstore)         s.attrseq
//   /*+ ORDERED */ ... FROM   FROM ct_dn d NOT INDEXED    kept
//     ct_dn d, ds_attrstore s   CROSS JOIN ds_attrstore s
//     ... ORDER BY s.entryid    ... ORDER BY d.entryid,
//                               s.attrseq
//
// The ORDER BY rule keeps the values of an entry in the order in which they
// were stored (ds_attrstore's per-entry sequence attrseq); it applies to a
// SELECT block that ends in exactly "ORDER BY alias.entryid" where alias is
// ds_attrstore in that block's FROM list.
//
// The last rule is the ORDERED hint in SQLite's terms, for the reads of
// entries in entry-id order (the entry table joined to the value store on the
// entry id, ordered by it): the entry table drives, read by its row id, and
// each entry's values are read by a seek into ds_attrstore's key, so the rows
// stream in key order without a sort or a temporary table.  It applies only
// where the join condition is one of the ANDs at the top of WHERE and nothing
// but that ORDER BY follows; any other shape keeps SQLite's own plan.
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
