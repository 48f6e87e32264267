// PostgreSQL reads of a snapshot transaction, which the driver runs as a
// binary COPY on a second connection sharing the snapshot: the rows, binds,
// snapshot, role, early ends, failures and cancellation must be those of the
// cursor read they replace.  PostgreSQL only (KORVEX_TEST_PG).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "platform/dbclient.h"

namespace {

using dbtest::ErrorOf;
using dbtest::Exec;
using dbtest::Int;
using dbtest::QueryRows;
using dbtest::Text;

constexpr int kRows = 5000;  // several arrays and more than one COPY message batch

class PgStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(dbtest::OpenStore(dbtest::Engine::kPostgres, dir_, &logon_));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Exec(&logon_, "DROP TABLE IF EXISTS vals"));
    ASSERT_NO_FATAL_FAILURE(Exec(&logon_,
                                 "CREATE TABLE vals (n INTEGER, big BIGINT, small SMALLINT, "
                                 "label TEXT COLLATE \"C\", note VARCHAR(40))"));
    ASSERT_NO_FATAL_FAILURE(Exec(&logon_,
                                 "INSERT INTO vals SELECT g, g * 10000000000, (g % 300) - 150, "
                                 "'row' || g, CASE WHEN g % 7 = 0 THEN NULL ELSE 'n' || g END "
                                 "FROM generate_series(1, " + std::to_string(kRows) + ") g"));
  }
  void TearDown() override {
    if (logon_.session != nullptr) dbcLogoff(&logon_);
  }

  // The statements the server is running for other sessions, as "state|query".
  std::vector<std::string> OtherActivity() {
    DbLogon watcher{};
    EXPECT_EQ(dbcLogon(&watcher, "", "", dbtest::PgDatabase::Instance()->Connect()), kDbOk);
    auto rows = QueryRows(&watcher,
                          "SELECT state, query FROM pg_stat_activity WHERE datname = "
                          "current_database() AND pid <> pg_backend_pid() AND query LIKE 'COPY (%'",
                          {}, 2);
    dbcLogoff(&watcher);
    return rows;
  }

  dbtest::TempDir dir_;
  DbLogon logon_{};
};

// A cursor over "SELECT n FROM vals ... ORDER BY n" read in arrays of 100.
struct NumberCursor {
  DbCursor cursor{};
  int32_t n[100];
  uint32_t seen = 0;

  DbRc Open(DbLogon* logon, const char* sql) {
    DbRc rc = dbcOpen(&cursor, logon);
    if (rc == kDbOk) rc = dbcParse(&cursor, sql, -1, true);
    if (rc == kDbOk) rc = dbcDefine(&cursor, 1, n, sizeof n[0], kDbTypeInt);
    if (rc == kDbOk) rc = dbcExecuteFetch(&cursor, 100);
    seen = cursor.rowsProcessed;
    return rc;
  }
  DbRc Next() {
    const DbRc rc = dbcFetch(&cursor, 100);
    seen = cursor.rowsProcessed;
    return rc;
  }
  ~NumberCursor() {
    if (cursor.statement != nullptr) dbcClose(&cursor);
  }
};

TEST_F(PgStream, RowsAndBindsAreThoseOfTheCursorRead) {
  // Values that a careless inlining of the binds would change or execute.
  const std::vector<std::vector<dbtest::Bind>> bindSets = {
      {Text(":p", "row1%"), Int(":lo", -5)},
      {Text(":p", "it's \\ a '' quote$1"), Int(":lo", 0)},
      {Text(":p", "'; DROP TABLE vals; --"), Int(":lo", 3)},
      {Text(":p", "%"), Int(":lo", 4990)},
  };
  // A literal and a comment that look like parameters stay as written.
  const std::string sql =
      "SELECT n, big, small, label, note, 'costs $1 -- :p' FROM vals /* :lo $2 */ "
      "WHERE (label LIKE :p OR label = 'x$1') AND n > 0 - (0 - :lo) ORDER BY n";
  for (const auto& binds : bindSets) {
    const auto cursorRows = QueryRows(&logon_, sql, binds, 6);  // outside a transaction
    ASSERT_EQ(dbcBeginSnapshot(&logon_), kDbOk) << ErrorOf(logon_);
    DbRc rc = kDbOk;
    const auto streamRows = QueryRows(&logon_, sql, binds, 6, &rc);
    EXPECT_EQ(rc, kDbOk) << ErrorOf(logon_);
    EXPECT_EQ(streamRows, cursorRows) << binds[0].text;
    ASSERT_EQ(dbcRollback(&logon_), kDbOk) << ErrorOf(logon_);
  }
  const auto all = QueryRows(&logon_, "SELECT n, big, small, label, note FROM vals WHERE n IN (7, 150, 5000) ORDER BY n", {}, 5);
  EXPECT_EQ(all, (std::vector<std::string>{"7|70000000000|-143|row7|<null>",
                                           "150|1500000000000|0|row150|n150",
                                           "5000|50000000000000|50|row5000|n5000"}));
  EXPECT_EQ(QueryRows(&logon_, "SELECT count(*) FROM vals", {}, 1), std::vector<std::string>{"5000"});
}

TEST_F(PgStream, EveryStatementOfTheSnapshotSeesOneState) {
  DbLogon writer{};
  ASSERT_EQ(dbcLogon(&writer, "", "", dbtest::PgDatabase::Instance()->Connect()), kDbOk);
  ASSERT_EQ(dbcBeginSnapshot(&logon_), kDbOk) << ErrorOf(logon_);
  // The snapshot is taken here, as the search layer takes it; what commits
  // later is not in it, for the streams either.
  Exec(&logon_, "SELECT sysdate FROM dual");
  Exec(&writer, "INSERT INTO vals (n) VALUES (0)");
  NumberCursor big;
  ASSERT_EQ(big.Open(&logon_, "SELECT n FROM vals ORDER BY n"), kDbOk) << ErrorOf(logon_);
  EXPECT_EQ(big.n[0], 1);
  EXPECT_EQ(big.n[99], 100);
  // The read streams on a connection of its own (the server may have sent
  // all its rows already)...
  bool streaming = false;
  for (const std::string& a : OtherActivity())
    streaming = streaming || a.find("TO STDOUT") != std::string::npos;
  EXPECT_TRUE(streaming);

  Exec(&writer, "INSERT INTO vals (n) SELECT generate_series(5001, 5100)");
  Exec(&writer, "DELETE FROM vals WHERE n <= 50");
  // ...while other statements run here, in the same snapshot.
  EXPECT_EQ(QueryRows(&logon_, "SELECT count(*), min(n), max(n) FROM vals", {}, 3),
            std::vector<std::string>{"5000|1|5000"});
  DbRc rc = kDbOk;
  while ((rc = big.Next()) == kDbOk) {
  }
  EXPECT_EQ(rc, kDbNoData) << ErrorOf(logon_);
  EXPECT_EQ(big.seen, static_cast<uint32_t>(kRows));
  EXPECT_EQ(big.n[(kRows - 1) % 100], kRows);
  // A second stream in the same transaction, after the first ended.
  EXPECT_EQ(QueryRows(&logon_, "SELECT max(n) FROM vals WHERE n > :lo", {Int(":lo", 10)}, 1),
            std::vector<std::string>{"5000"});
  ASSERT_EQ(dbcRollback(&logon_), kDbOk) << ErrorOf(logon_);
  EXPECT_EQ(QueryRows(&logon_, "SELECT count(*) FROM vals", {}, 1), std::vector<std::string>{"5050"});
  dbcLogoff(&writer);
}

TEST_F(PgStream, EarlyEndsAndFailuresLeaveTheLogonWorking) {
  ASSERT_EQ(dbcBeginSnapshot(&logon_), kDbOk) << ErrorOf(logon_);
  {
    NumberCursor early;  // closed after its first array
    ASSERT_EQ(early.Open(&logon_, "SELECT n FROM vals ORDER BY n"), kDbOk) << ErrorOf(logon_);
  }
  NumberCursor failing;  // a division by zero at the 2500th row
  DbRc rc = failing.Open(&logon_, "SELECT 10 / (n - 2500) FROM vals ORDER BY n");
  while (rc == kDbOk) rc = failing.Next();
  EXPECT_EQ(rc, kDbErrValue) << ErrorOf(logon_);
  EXPECT_NE(ErrorOf(logon_).find("division by zero"), std::string::npos) << ErrorOf(logon_);
  EXPECT_LT(failing.seen, 2500u);
  dbcClose(&failing.cursor);
  EXPECT_EQ(QueryRows(&logon_, "SELECT count(*) FROM vals WHERE n > :lo", {Int(":lo", 4000)}, 1),
            std::vector<std::string>{"1000"});
  // A stream still open when the transaction ends ends with it.
  NumberCursor open;
  ASSERT_EQ(open.Open(&logon_, "SELECT n FROM vals ORDER BY n"), kDbOk) << ErrorOf(logon_);
  ASSERT_EQ(dbcCommit(&logon_), kDbOk) << ErrorOf(logon_);
  EXPECT_EQ(open.Next(), kDbErrSequence);
  ASSERT_EQ(dbcBeginSnapshot(&logon_), kDbOk) << ErrorOf(logon_);
  EXPECT_EQ(QueryRows(&logon_, "SELECT min(n) FROM vals", {}, 1), std::vector<std::string>{"1"});
  ASSERT_EQ(dbcRollback(&logon_), kDbOk) << ErrorOf(logon_);
}

// A stream left with a short rest (a count read without its end) is read to
// its end and its connection serves the next statement; one left with a
// long rest closes its connection, and the next stream opens another.
TEST_F(PgStream, AShortRestKeepsTheStreamConnectionALongOneDropsIt) {
  ASSERT_EQ(dbcBeginSnapshot(&logon_), kDbOk) << ErrorOf(logon_);
  auto streamPid = [&] {
    const auto rows = QueryRows(&logon_, "SELECT pg_backend_pid()", {}, 1);
    return rows.size() == 1 ? rows[0] : std::string();
  };
  const std::string first = streamPid();
  {
    // One row asked for and the cursor closed: the COPY's end is not read.
    DbCursor count{};
    int32_t n = 0;
    ASSERT_EQ(dbcOpen(&count, &logon_), kDbOk);
    ASSERT_EQ(dbcParse(&count, "SELECT count(*)::integer FROM vals", -1, true), kDbOk);
    ASSERT_EQ(dbcDefine(&count, 1, &n, sizeof n, kDbTypeInt), kDbOk);
    EXPECT_EQ(dbcExecuteFetch(&count, 1), kDbOk) << ErrorOf(logon_);
    EXPECT_EQ(n, kRows);
    dbcClose(&count);
  }
  EXPECT_EQ(streamPid(), first);
  {
    NumberCursor early;  // 100 of 100,000 rows
    ASSERT_EQ(early.Open(&logon_, "SELECT n FROM vals, generate_series(1, 20) g ORDER BY n"),
              kDbOk)
        << ErrorOf(logon_);
  }
  const std::string again = streamPid();
  EXPECT_FALSE(again.empty());
  EXPECT_NE(again, first);
  ASSERT_EQ(dbcRollback(&logon_), kDbOk) << ErrorOf(logon_);
}

TEST_F(PgStream, BreakCancelsAStreamingRead) {
  ASSERT_EQ(dbcBeginSnapshot(&logon_), kDbOk) << ErrorOf(logon_);
  NumberCursor slow;
  const DbRc rc = dbtest::CallWithBreaks(
      &logon_, [&] { return slow.Open(&logon_, "SELECT n FROM vals, pg_sleep(60) ORDER BY n"); });
  EXPECT_EQ(rc, kDbCancelled) << ErrorOf(logon_);
  dbcClose(&slow.cursor);
  EXPECT_EQ(dbcRollback(&logon_), kDbOk) << ErrorOf(logon_);
  EXPECT_EQ(QueryRows(&logon_, "SELECT count(*) FROM vals", {}, 1), std::vector<std::string>{"5000"});
}

// The stream acts as the role the logon enabled, which alone may read the
// table (the login role does not inherit its rights).
TEST_F(PgStream, TheStreamActsAsTheEnabledRole) {
  const std::string suffix = std::to_string(getpid());
  const std::string reader = "korvex_t_reader_" + suffix;
  const std::string login = "korvex_t_login_" + suffix;
  Exec(&logon_, "DROP ROLE IF EXISTS " + login);
  Exec(&logon_, "DROP ROLE IF EXISTS " + reader);
  Exec(&logon_, "CREATE ROLE " + reader + " NOLOGIN");
  Exec(&logon_, "CREATE ROLE " + login + " LOGIN NOINHERIT IN ROLE " + reader);
  Exec(&logon_, "GRANT SELECT ON vals TO " + reader);
  DbLogon user{};
  ASSERT_EQ(dbcLogon(&user, login, "", dbtest::PgDatabase::Instance()->Connect(), kDbLogonOverrideUser),
            kDbOk)
      << ErrorOf(user);
  const std::string sql = "SELECT n FROM vals WHERE n <= :hi ORDER BY n";
  DbRc rc = kDbOk;
  ASSERT_EQ(dbcBeginSnapshot(&user), kDbOk) << ErrorOf(user);
  QueryRows(&user, sql, {Int(":hi", 3)}, 1, &rc);
  EXPECT_NE(rc, kDbOk);  // not yet enabled
  dbcRollback(&user);
  Exec(&user, "SET ROLE " + reader);
  ASSERT_EQ(dbcBeginSnapshot(&user), kDbOk) << ErrorOf(user);
  EXPECT_EQ(QueryRows(&user, sql, {Int(":hi", 3)}, 1, &rc), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(rc, kDbOk) << ErrorOf(user);
  dbcRollback(&user);
  dbcLogoff(&user);
  Exec(&logon_, "REVOKE SELECT ON vals FROM " + reader);
  Exec(&logon_, "DROP ROLE " + login);
  Exec(&logon_, "DROP ROLE " + reader);
}

}  // namespace
