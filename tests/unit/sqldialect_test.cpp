// SQL dialect translation: what the statement-shape table of the integration
// tests does not reach - literals and comments left alone, placeholder
// numbering, the role block, and the shapes that must be refused rather than
// passed on half-translated.
#include "platform/sqldialect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  const char* what;
  const char* sql;
  const char* sqlite;  // expected text; null: refused
  const char* pg;
};

TEST(SqlDialect, TranslatesOrRefusesForEachEngine) {
  const Case cases[] = {
      {"literals and comments are not touched",
       "SELECT 'x (+) :y NVL(' , /* :z (+) */ c FROM t -- :w (+)\n WHERE a = 'it''s'",
       "SELECT 'x (+) :y NVL(' , /* :z (+) */ c FROM t -- :w (+)\n WHERE a = 'it''s'",
       "SELECT 'x (+) :y NVL(' , /* :z (+) */ c FROM t -- :w (+)\n WHERE a = 'it''s'"},
      {"every occurrence of a name is its own parameter",
       "SELECT a FROM t WHERE a = :v OR b = :V OR c = :w",
       "SELECT a FROM t WHERE a = :v OR b = :V OR c = :w",
       "SELECT a FROM t WHERE a = $1 OR b = $2 OR c = $3"},
      {"spaces inside the outer-join mark, trailing semicolon",
       "SELECT k.a FROM t k, u o WHERE k.a = o.a ( + );",
       "SELECT k.a FROM t k LEFT JOIN u o ON k.a = o.a",
       "SELECT k.a FROM t k LEFT JOIN u o ON k.a = o.a"},
      {"kept tables join ON TRUE, ORDER BY stays at the end",
       "SELECT a.x FROM t a, u b, v c WHERE a.x = b.x AND c.y (+) = a.y AND c.y IS NULL ORDER BY a.x",
       "SELECT a.x FROM t a JOIN u b ON TRUE LEFT JOIN v c ON c.y = a.y WHERE a.x = b.x AND c.y IS NULL ORDER BY a.x",
       "SELECT a.x FROM t a JOIN u b ON TRUE LEFT JOIN v c ON c.y = a.y WHERE a.x = b.x AND c.y IS NULL ORDER BY a.x"},
      {"NOT LIKE and LIKE on a column get the empty escape too",
       "SELECT a FROM t WHERE a NOT LIKE b.c AND d LIKE 'x%'",
       "SELECT a FROM t WHERE a NOT LIKE b.c AND d LIKE 'x%'",
       "SELECT a FROM t WHERE a NOT LIKE b.c ESCAPE '' AND d LIKE 'x%' ESCAPE ''"},
      {"MINUS is EXCEPT", "SELECT a FROM t MINUS SELECT a FROM u", "SELECT a FROM t EXCEPT SELECT a FROM u",
       "SELECT a FROM t EXCEPT SELECT a FROM u"},
      {"sequences exist on PostgreSQL only", "SELECT vmq_chg_log_id.NEXTVAL FROM dual", nullptr,
       "SELECT nextval('vmq_chg_log_id')"},
      {"fractions, casts, := and doubled quotes in a quoted name are no placeholders",
       "SELECT 1.5, a::text, \"Col\"\"x\" FROM t WHERE b := 2",
       "SELECT 1.5, a::text, \"Col\"\"x\" FROM t WHERE b := 2",
       "SELECT 1.5, a::text, \"Col\"\"x\" FROM t WHERE b := 2"},
      {"the clause after a (+) WHERE follows the joins",
       "SELECT t.a FROM t, u WHERE t.a = u.a (+) GROUP BY t.a",
       "SELECT t.a FROM t LEFT JOIN u ON t.a = u.a GROUP BY t.a",
       "SELECT t.a FROM t LEFT JOIN u ON t.a = u.a GROUP BY t.a"},
      {"DDL passes through, system schema included", "CREATE TABLE system.vmq_instance (key0 TEXT)",
       "CREATE TABLE system_vmq_instance (key0 TEXT)", "CREATE TABLE system.vmq_instance (key0 TEXT)"},
      {"a SQLite trigger keeps the semicolons of its body",
       "CREATE TRIGGER tr AFTER DELETE ON t BEGIN DELETE FROM u WHERE k = OLD.k; END",
       "CREATE TRIGGER tr AFTER DELETE ON t BEGIN DELETE FROM u WHERE k = OLD.k; END", nullptr},
      // Refused: the statement would run with another meaning, or not at all.
      {"a statement after a trigger", "CREATE TRIGGER tr AFTER DELETE ON t BEGIN SELECT 1; END; SELECT 2",
       nullptr, nullptr},
      {"(+) on an unqualified column", "SELECT a FROM t, u WHERE a (+) = 1", nullptr, nullptr},
      {"(+) marking two tables", "SELECT t.a FROM t, u, v WHERE u.a (+) = v.a (+)", nullptr, nullptr},
      {"(+) with OR at the top of WHERE", "SELECT t.a FROM t, u WHERE t.a = u.a (+) OR t.b = 1", nullptr, nullptr},
      {"(+) inside parentheses", "SELECT t.a FROM t, u WHERE (t.a = u.a (+))", nullptr, nullptr},
      {"(+) in the select list", "SELECT u.a (+) FROM t, u WHERE t.a = u.a", nullptr, nullptr},
      {"(+) in a SELECT without WHERE", "SELECT u.a (+) FROM t, u", nullptr, nullptr},
      {"(+) after the WHERE clause", "SELECT t.a FROM t, u WHERE t.a = u.a ORDER BY u.a (+)", nullptr, nullptr},
      {"(+) in a WITH block", "WITH q AS (SELECT 1) SELECT t.a FROM t, u WHERE t.a = u.a (+)", nullptr, nullptr},
      {"(+) with a FROM item without an alias", "SELECT t.a FROM t, f(1) WHERE t.a = u.a (+)", nullptr, nullptr},
      {"(+) with an empty FROM item", "SELECT t.a FROM t, , u WHERE t.a = u.a (+)", nullptr, nullptr},
      {"(+) with BETWEEN at the top of WHERE", "SELECT t.a FROM t, u WHERE t.a = u.a (+) AND t.b BETWEEN 1 AND 2",
       nullptr, nullptr},
      {"(+) with an empty condition", "SELECT t.a FROM t, u WHERE t.a = u.a (+) AND AND t.b = 1", nullptr, nullptr},
      {"(+) mixed with JOIN", "SELECT t.a FROM t JOIN u ON TRUE, v WHERE t.a = v.a (+)", nullptr, nullptr},
      {"(+) naming an unknown table", "SELECT t.a FROM t, u WHERE t.a = w.a (+)", nullptr, nullptr},
      {"every table outer-joined", "SELECT u.a FROM u WHERE u.a (+) = 1", nullptr, nullptr},
      {"outer tables depending on each other",
       "SELECT t.a FROM t, u, v WHERE t.a = u.a (+) AND v.b (+) = u.b AND t.a = v.a (+)", nullptr, nullptr},
      {"INTERSECT and UNION at one level", "(SELECT a FROM t) INTERSECT (SELECT a FROM u) UNION (SELECT a FROM v)",
       nullptr, nullptr},
      {"a compound operand that is no query", "SELECT a FROM t UNION 5", nullptr, nullptr},
      {"positional placeholders", "SELECT a FROM t WHERE a = ?", nullptr, nullptr},
      {"dollar placeholders", "SELECT a FROM t WHERE a = $1", nullptr, nullptr},
      {"two statements", "SELECT 1; DROP TABLE t", nullptr, nullptr},
      {"other PL/SQL", "begin vmq_proc.add_entry(:a); end;", nullptr, nullptr},
      {"transaction control as text", "BEGIN TRANSACTION", nullptr, nullptr},
      {"unterminated literal", "SELECT 'abc FROM t", nullptr, nullptr},
      {"unterminated quoted identifier", "SELECT \"a FROM t", nullptr, nullptr},
      {"a colon before no name", "SELECT a FROM t WHERE a = : b", nullptr, nullptr},
      {"unterminated comment", "SELECT a /* FROM t", nullptr, nullptr},
      {"unbalanced parentheses", "SELECT a FROM t WHERE (a = 1", nullptr, nullptr},
      {"dual beside another table", "SELECT 1 FROM dual, t", nullptr, nullptr},
      {"a LIKE pattern that is an expression", "SELECT a FROM t WHERE a LIKE :p || '%'", "SELECT a FROM t WHERE a LIKE :p || '%'",
       nullptr},
      {"empty", "  ;  ", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto [dialect, expected] : {std::pair{SqlDialect::kSqlite, c.sqlite}, std::pair{SqlDialect::kPostgres, c.pg}}) {
      SqlTranslation out;
      std::string error;
      const bool ok = sqlTranslate(c.sql, dialect, &out, &error);
      if (expected == nullptr) {
        EXPECT_FALSE(ok) << out.text;
        EXPECT_TRUE(out.text.empty());
        EXPECT_NE(error.find("statement not understood"), std::string::npos) << error;
      } else {
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(out.text, expected);
      }
    }
  }
}

// On SQLite a join of two tables read in the order of their join key that
// asks for the first table to drive (the ORDERED hint) gets that join order
// and the first table read along its rows; anything else keeps the planner's
// choice.  PostgreSQL keeps the statement.  The rule knows no table: any two
// tables and any key.  (The statement-shape table of the integration tests
// runs the store's statements on real rows.)
TEST(SqlDialect, OrderedKeyJoinKeepsItsJoinOrderOnSqliteOnly) {
  struct OrderedCase {
    const char* what;
    const char* sql;
    const char* sqlite;  // null: as the translation writes it otherwise
  };
  const OrderedCase cases[] = {
      {"the first table drives, read along its rows, and the order names it",
       "SELECT /*+ ORDERED */ c.k, c.name FROM parent p, child c WHERE "
       "p.up = 'x' AND p.k = c.k AND c.kind = 'u' ORDER BY c.k, c.seq",
       "SELECT /*+ ORDERED */ c.k, c.name FROM parent p NOT INDEXED CROSS JOIN "
       "child c WHERE p.up = 'x' AND p.k = c.k AND c.kind = 'u' "
       "ORDER BY p.k, c.seq"},
      {"the join written the other way round, the key alone",
       "SELECT /*+ USE_NL(c) ordered */ c.v FROM Parent p, child c WHERE c.Id = "
       "p.id ORDER BY c.id",
       "SELECT /*+ USE_NL(c) ordered */ c.v FROM Parent p NOT INDEXED CROSS JOIN child "
       "c WHERE c.Id = p.id ORDER BY p.id"},
      {"no hint", "SELECT c.v FROM parent p, child c WHERE p.k = c.k ORDER BY c.k, c.seq", nullptr},
      {"a hint without ORDERED",
       "SELECT /*+ UNORDERED */ c.v FROM parent p, child c WHERE p.k = c.k ORDER BY c.k", nullptr},
      {"no order", "SELECT /*+ ORDERED */ c.v FROM parent p, child c WHERE p.k = c.k", nullptr},
      {"the order names the driving table",
       "SELECT /*+ ORDERED */ c.v FROM parent p, child c WHERE p.k = c.k ORDER BY p.k", nullptr},
      {"the order is not the join key",
       "SELECT /*+ ORDERED */ c.v FROM parent p, child c WHERE p.k = c.k ORDER BY c.seq", nullptr},
      {"OR at the top of WHERE: the join does not hold in every row",
       "SELECT /*+ ORDERED */ c.v FROM parent p, child c WHERE p.k = c.k OR p.up = 'x' "
       "ORDER BY c.k",
       nullptr},
      {"no equality on the key",
       "SELECT /*+ ORDERED */ c.v FROM parent p, child c WHERE p.k >= c.k ORDER BY c.k", nullptr},
      {"a clause after ORDER BY",
       "SELECT /*+ ORDERED */ c.v FROM parent p, child c WHERE p.k = c.k ORDER BY c.k, c.seq "
       "LIMIT 5",
       nullptr},
      {"a third table",
       "SELECT /*+ ORDERED */ c.v FROM parent p, child c, other o WHERE p.k = c.k AND o.k = p.k "
       "ORDER BY c.k",
       nullptr},
  };
  for (const OrderedCase& c : cases) {
    SCOPED_TRACE(c.what);
    SqlTranslation out;
    std::string error;
    ASSERT_TRUE(sqlTranslate(c.sql, SqlDialect::kSqlite, &out, &error)) << error;
    if (c.sqlite != nullptr) {
      EXPECT_EQ(out.text, c.sqlite);
    } else {
      EXPECT_EQ(out.text, c.sql);
    }
    ASSERT_TRUE(sqlTranslate(c.sql, SqlDialect::kPostgres, &out, &error)) << error;
    EXPECT_EQ(out.text, c.sql);
  }
}

// On SQLite every compound member in parentheses becomes a derived table
// that yields the member's own column.
TEST(SqlDialect, CompoundMembersYieldTheirOwnColumn) {
  struct CompoundCase {
    const char* sql;
    const char* sqlite;
  };
  const CompoundCase cases[] = {
      {"(SELECT t.id FROM t) INTERSECT (SELECT u.id FROM u)",
       "SELECT id FROM (SELECT t.id FROM t) AS s1 INTERSECT SELECT id FROM (SELECT u.id FROM u) AS s2"},
      {"(SELECT DISTINCT k FROM t) UNION ((SELECT k FROM u) UNION (SELECT k FROM v))",
       "SELECT k FROM (SELECT DISTINCT k FROM t) AS s1 UNION SELECT k FROM (SELECT k FROM (SELECT k "
       "FROM u) AS s2 UNION SELECT k FROM (SELECT k FROM v) AS s3) AS s4"},
      {"(SELECT a, b FROM t) UNION (SELECT MAX(a) FROM u)",
       "SELECT * FROM (SELECT a, b FROM t) AS s1 UNION SELECT * FROM (SELECT MAX(a) FROM u) AS s2"},
  };
  for (const CompoundCase& c : cases) {
    SCOPED_TRACE(c.sql);
    SqlTranslation out;
    std::string error;
    ASSERT_TRUE(sqlTranslate(c.sql, SqlDialect::kSqlite, &out, &error)) << error;
    EXPECT_EQ(out.text, c.sqlite);
    ASSERT_TRUE(sqlTranslate(c.sql, SqlDialect::kPostgres, &out, &error)) << error;
    EXPECT_EQ(out.text, c.sql);
  }
}

TEST(SqlDialect, StatementKindAndParameterNames) {
  SqlTranslation out;
  std::string error;
  ASSERT_TRUE(sqlTranslate("SELECT a FROM t WHERE a = :Rdn AND b = :pdn AND c = :rdn", SqlDialect::kPostgres,
                           &out, &error));
  EXPECT_EQ(out.kind, SqlStatementKind::kQuery);
  EXPECT_EQ(out.parameters, (std::vector<std::string>{"rdn", "pdn", "rdn"}));
  ASSERT_TRUE(sqlTranslate("SELECT a FROM t WHERE a = :Rdn AND b = :pdn AND c = :rdn", SqlDialect::kSqlite,
                           &out, &error));
  EXPECT_EQ(out.parameters, (std::vector<std::string>{"rdn", "pdn"}));
  ASSERT_TRUE(sqlTranslate("(SELECT a FROM t) UNION (SELECT a FROM u)", SqlDialect::kPostgres, &out, &error));
  EXPECT_EQ(out.kind, SqlStatementKind::kQuery);
  ASSERT_TRUE(sqlTranslate("UPDATE t SET a = :a", SqlDialect::kPostgres, &out, &error));
  EXPECT_EQ(out.kind, SqlStatementKind::kOther);
  EXPECT_FALSE(out.carriesSecret);
}

TEST(SqlDialect, RoleBlockBecomesSetRoleWithoutThePassword) {
  struct RoleCase {
    const char* sql;
    const char* pg;  // null: refused
  };
  const RoleCase cases[] = {
      {"begin sys.dbms_session.set_role( 'vmq_role identified by pw1' );  end;", "SET ROLE \"vmq_role\""},
      {"BEGIN SYS.DBMS_SESSION.SET_ROLE('Mixed\"Role  IDENTIFIED  BY  it''s;pw1');END;",
       "SET ROLE \"Mixed\"\"Role\""},
      {"begin sys.dbms_session.set_role( 'r identified by p'w1' ); end", "SET ROLE \"r\""},
      {"begin sys.dbms_session.set_role( 'no password here pw1' );  end;", nullptr},
      {"begin sys.dbms_session.set_role( ' identified by pw1' );  end;", nullptr},
      {"begin sys.dbms_session.set_role( 'r identified by pw1' );", nullptr},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(c.sql);
    SqlTranslation pg, lite;
    std::string pgError, liteError;
    const bool pgOk = sqlTranslate(c.sql, SqlDialect::kPostgres, &pg, &pgError);
    const bool liteOk = sqlTranslate(c.sql, SqlDialect::kSqlite, &lite, &liteError);
    EXPECT_EQ(pgOk, c.pg != nullptr);
    EXPECT_EQ(liteOk, c.pg != nullptr);
    if (c.pg != nullptr) {
      EXPECT_EQ(pg.text, c.pg);
      EXPECT_TRUE(pg.carriesSecret);
      EXPECT_EQ(lite.kind, SqlStatementKind::kNoOp);
      EXPECT_TRUE(lite.text.empty());
    }
    // The password never shows in a translation or an error.
    for (const std::string* s : {&pg.text, &pgError, &lite.text, &liteError}) {
      EXPECT_EQ(s->find("pw1"), std::string::npos) << *s;
    }
  }
}

}  // namespace
