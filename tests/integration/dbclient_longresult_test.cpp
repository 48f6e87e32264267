// Long results through the database client: results of thousands of rows,
// which SQLite reads ahead on a thread of the statement and PostgreSQL in
// chunks of a server-side cursor, while the logon goes on being used for
// other work.  Every row must arrive once, in order; an engine error at any
// row must end the result with that error, never as a hang or as a short
// result that looks complete.
#include "platform/dbclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "integration/dbtest_fixture.h"

namespace {

using dbtest::Engine;
using dbtest::ErrorOf;
using dbtest::Exec;
using dbtest::Int;

// Past SQLite's read-ahead threshold (a thousand rows) and several of its
// chunks (a thousand rows or 64 KiB each), so that rows cross chunk ends.
constexpr int kRows = 6000;
// One row holds a value of nearly a chunk's bytes (and nearly the largest a
// text column takes), so that a chunk ends on bytes, not rows.
constexpr int kLargeRow = 3500;
constexpr size_t kLargeBytes = 60000;
constexpr uint32_t kFetchRows = 100;  // the store layer's array size
constexpr int32_t kLabelWidth = kLargeBytes + 1;

// The label of row n: short and of varied length, one large, every 97th null.
bool LabelIsNull(int n) { return n % 97 == 0; }
std::string Label(int n) {
  if (n == kLargeRow) return std::string(kLargeBytes, 'L');
  return "row" + std::to_string(n) + std::string(static_cast<size_t>(n % 13), 'x');
}

// Reads a two-column result (an integer, a text) in arrays of kFetchRows.
class Reader {
 public:
  explicit Reader(DbLogon* logon) : logon_(logon), label_(kFetchRows * kLabelWidth) {}
  ~Reader() { Close(); }

  // Parses, binds :lim to limit (when asked) and executes sql.
  DbRc Open(const std::string& sql, int32_t limit = -1) {
    limit_ = limit;
    DbRc rc = dbcOpen(&cursor_, logon_);
    if (rc == kDbOk) rc = dbcParse(&cursor_, sql.c_str(), -1, true);
    if (rc == kDbOk && limit >= 0) rc = dbcBindByName(&cursor_, ":lim", &limit_, 4, kDbTypeInt);
    if (rc == kDbOk) rc = dbcDefine(&cursor_, 1, n_, 4, kDbTypeInt);
    if (rc == kDbOk)
      rc = dbcDefine(&cursor_, 2, label_.data(), kLabelWidth, kDbTypeText, ind_, len_);
    if (rc == kDbOk) rc = dbcExecute(&cursor_);
    return rc;
  }

  // What the text column holds: the labels of the table, or the decimal
  // text of n (an integer column fetched as text).
  enum class Second { kLabel, kDecimal };

  // Fetches the next array and checks that its rows are next, n + 1, n + 2,
  // ... with their second column.  Returns the fetch's code.
  DbRc FetchAndCheck(Second second = Second::kLabel) {
    const uint32_t before = cursor_.rowsProcessed;
    const DbRc rc = dbcFetch(&cursor_, kFetchRows);
    for (uint32_t r = 0; r < cursor_.rowsProcessed - before; ++r) {
      const int expected = ++seen_;
      EXPECT_EQ(n_[r], expected);
      if (second == Second::kDecimal) {
        EXPECT_EQ(std::string(&label_[r * kLabelWidth], len_[r]), std::to_string(expected));
      } else if (LabelIsNull(expected)) {
        EXPECT_EQ(ind_[r], -1) << "row " << expected;
      } else {
        EXPECT_EQ(std::string(&label_[r * kLabelWidth], len_[r]), Label(expected)) << "row " << expected;
      }
    }
    return rc;
  }

  // Fetches until the end or an error; returns the last code.
  DbRc FetchToEnd(Second second = Second::kLabel) {
    DbRc rc = kDbOk;
    while (rc == kDbOk) rc = FetchAndCheck(second);
    return rc;
  }

  // Executes the statement again: its rows start again from the first.
  DbRc Restart() {
    seen_ = 0;
    return dbcExecute(&cursor_);
  }

  void Close() {
    if (cursor_.statement != nullptr) dbcClose(&cursor_);
  }

  int seen() const { return seen_; }
  DbCursor* cursor() { return &cursor_; }

 private:
  DbLogon* logon_;
  DbCursor cursor_{};
  int32_t limit_ = 0;
  int32_t n_[kFetchRows];
  std::vector<char> label_;
  int16_t ind_[kFetchRows];
  uint16_t len_[kFetchRows];
  int seen_ = 0;
};

class LongResult : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(dbtest::OpenStore(GetParam(), dir_, &logon_));
    if (logon_.session == nullptr) return;  // skipped
    const std::string t = dbtest::TextType(GetParam());
    ASSERT_NO_FATAL_FAILURE(Exec(&logon_, "DROP TABLE IF EXISTS longrows"));
    ASSERT_NO_FATAL_FAILURE(Exec(&logon_, "DROP TABLE IF EXISTS sidetable"));
    ASSERT_NO_FATAL_FAILURE(Exec(&logon_, "DROP TABLE IF EXISTS othertable"));
    ASSERT_NO_FATAL_FAILURE(Exec(&logon_, "CREATE TABLE longrows (n INTEGER, label " + t + ")"));
    ASSERT_NO_FATAL_FAILURE(Exec(&logon_, "CREATE TABLE sidetable (n INTEGER, label " + t + ")"));
    ASSERT_NO_FATAL_FAILURE(Fill("longrows", kRows));
  }
  void TearDown() override {
    if (logon_.session != nullptr) dbcLogoff(&logon_);
  }

  void Fill(const char* table, int count) {
    ASSERT_EQ(dbcBegin(&logon_), kDbOk) << ErrorOf(logon_);
    ASSERT_NO_FATAL_FAILURE(AddRows(table, count));
    ASSERT_EQ(dbcCommit(&logon_), kDbOk) << ErrorOf(logon_);
  }
  // REQUIRES: a dbcBegin transaction is open.
  void AddRows(const char* table, int count) {
    DbBulk bulk{};
    const std::vector<std::string_view> cols = {"n", "label"};
    ASSERT_EQ(dbcBulkOpen(&bulk, &logon_, table, cols), kDbOk) << ErrorOf(logon_);
    for (int i = 1; i <= count; ++i) {
      const std::string label = Label(i);
      const DbBulkValue row[] = {DbBulkValue::Int(i),
                                 LabelIsNull(i) ? DbBulkValue::Null() : DbBulkValue::Text(label)};
      ASSERT_EQ(dbcBulkAdd(&bulk, row), kDbOk) << ErrorOf(logon_);
    }
    ASSERT_EQ(dbcBulkClose(&bulk), kDbOk) << ErrorOf(logon_);
  }

  int64_t Count(const char* table) {
    const auto rows = dbtest::QueryRows(&logon_, std::string("SELECT count(*) FROM ") + table, {}, 1);
    return rows.size() == 1 ? std::stoll(rows[0]) : -1;
  }

  dbtest::TempDir dir_;
  DbLogon logon_{};
};

const char kAll[] = "SELECT n, label FROM longrows ORDER BY n";

TEST_P(LongResult, EveryRowArrivesOnceInOrderInsideAndOutsideASnapshot) {
  for (bool snapshot : {false, true}) {
    SCOPED_TRACE(snapshot ? "inside a snapshot" : "outside a transaction");
    if (snapshot) {
      ASSERT_EQ(dbcBeginSnapshot(&logon_), kDbOk) << ErrorOf(logon_);
    }
    Reader all(&logon_);
    ASSERT_EQ(all.Open(kAll), kDbOk) << ErrorOf(logon_);
    EXPECT_EQ(all.FetchToEnd(), kDbNoData) << ErrorOf(logon_);
    EXPECT_EQ(all.seen(), kRows);
    EXPECT_EQ(all.cursor()->rowsProcessed, static_cast<uint32_t>(kRows));
    // Executing again, at the end and half-way, starts the result again.
    ASSERT_EQ(all.Restart(), kDbOk) << ErrorOf(logon_);
    for (int i = 0; i < 25; ++i) ASSERT_EQ(all.FetchAndCheck(), kDbOk) << ErrorOf(logon_);
    ASSERT_EQ(all.Restart(), kDbOk) << ErrorOf(logon_);
    EXPECT_EQ(all.FetchToEnd(), kDbNoData) << ErrorOf(logon_);
    EXPECT_EQ(all.seen(), kRows);
    all.Close();
    if (snapshot) {
      ASSERT_EQ(dbcCommit(&logon_), kDbOk) << ErrorOf(logon_);
    }
  }
}

TEST_P(LongResult, TheLogonServesOtherWorkWhileALongResultIsHalfRead) {
  // Outside a transaction, so that the same logon may write meanwhile.
  Reader all(&logon_);
  ASSERT_EQ(all.Open(kAll), kDbOk) << ErrorOf(logon_);
  for (int i = 0; i < 15; ++i) ASSERT_EQ(all.FetchAndCheck(), kDbOk) << ErrorOf(logon_);

  // Lookups, another long result read to its end and one closed half-way,
  // DDL and DML, a write transaction with a bulk stream rolled back and one
  // committed: each between fetches of the long result.
  EXPECT_EQ(dbtest::QueryRows(&logon_, "SELECT label FROM longrows WHERE n = :n", {Int(":n", 7)}, 1),
            std::vector<std::string>{Label(7)});
  ASSERT_EQ(all.FetchAndCheck(), kDbOk) << ErrorOf(logon_);
  {
    Reader second(&logon_);
    ASSERT_EQ(second.Open("SELECT n, label FROM longrows WHERE n <= :lim ORDER BY n", 2500), kDbOk)
        << ErrorOf(logon_);
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(second.FetchAndCheck(), kDbOk) << ErrorOf(logon_);
      ASSERT_EQ(all.FetchAndCheck(), kDbOk) << ErrorOf(logon_);
    }
    EXPECT_EQ(second.FetchToEnd(), kDbNoData) << ErrorOf(logon_);
    EXPECT_EQ(second.seen(), 2500);
    Reader half(&logon_);
    ASSERT_EQ(half.Open(kAll), kDbOk) << ErrorOf(logon_);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(half.FetchAndCheck(), kDbOk) << ErrorOf(logon_);
    ASSERT_EQ(all.FetchAndCheck(), kDbOk) << ErrorOf(logon_);
  }  // closed half-way
  ASSERT_NO_FATAL_FAILURE(Exec(&logon_, "INSERT INTO sidetable (n, label) VALUES (1, 'one')"));
  ASSERT_NO_FATAL_FAILURE(Exec(&logon_, "CREATE TABLE othertable (n INTEGER)"));
  ASSERT_EQ(all.FetchAndCheck(), kDbOk) << ErrorOf(logon_);
  ASSERT_EQ(dbcBegin(&logon_), kDbOk) << ErrorOf(logon_);
  ASSERT_NO_FATAL_FAILURE(AddRows("sidetable", 2000));
  ASSERT_EQ(all.FetchAndCheck(), kDbOk) << ErrorOf(logon_);
  ASSERT_EQ(dbcRollback(&logon_), kDbOk) << ErrorOf(logon_);
  ASSERT_EQ(dbcBegin(&logon_), kDbOk) << ErrorOf(logon_);
  ASSERT_NO_FATAL_FAILURE(AddRows("sidetable", 300));
  ASSERT_EQ(dbcCommit(&logon_), kDbOk) << ErrorOf(logon_);
  EXPECT_EQ(Count("sidetable"), 301);

  EXPECT_EQ(all.FetchToEnd(), kDbNoData) << ErrorOf(logon_);
  EXPECT_EQ(all.seen(), kRows);
}

TEST_P(LongResult, EndingTheSnapshotEndsAHalfReadResultAndTheLogonGoesOn) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    ASSERT_EQ(dbcBeginSnapshot(&logon_), kDbOk) << ErrorOf(logon_);
    Reader all(&logon_);
    ASSERT_EQ(all.Open(kAll), kDbOk) << ErrorOf(logon_);
    for (int i = 0; i < 25; ++i) ASSERT_EQ(all.FetchAndCheck(), kDbOk) << ErrorOf(logon_);
    ASSERT_EQ(commit ? dbcCommit(&logon_) : dbcRollback(&logon_), kDbOk) << ErrorOf(logon_);
    // The result ended with its transaction.
    EXPECT_EQ(dbcFetch(all.cursor(), kFetchRows), kDbErrSequence);
    all.Close();
    Exec(&logon_, "INSERT INTO sidetable (n, label) VALUES (1, 'one')");
    EXPECT_EQ(Count("longrows"), kRows);
  }
  EXPECT_EQ(Count("sidetable"), 2);
}

// An error of the engine at row `at`; before it the second column is n
// itself, an integer.  Computed per row as the rows are produced, not when
// the statement starts (so no sort of computed columns: SQLite reads the
// table in row-id order, the order it was filled in).
std::string FailingAt(Engine engine, int at) {
  const std::string a = std::to_string(at);
  if (engine == Engine::kSqlite) {
    // abs() of the smallest integer is an integer overflow.
    return "SELECT n, abs(CASE WHEN n = " + a +
           " THEN -9223372036854775807 - 1 ELSE n END) FROM longrows WHERE n <= :lim ORDER BY rowid";
  }
  return "SELECT n, n + 1 / (n - " + a + ") - 1 / (n - " + a +
         ") FROM (SELECT n FROM longrows WHERE n <= :lim ORDER BY n OFFSET 0) AS ordered";
}

TEST_P(LongResult, AnEngineErrorEndsTheResultAndNeverLooksLikeItsEnd) {
  struct Case {
    int rows;  // the result's length
    int at;    // the failing row
  };
  // Before the read-ahead starts, just after, in the middle, and on the
  // last row of a result whose rows end exactly at an array boundary.
  const Case cases[] = {{3000, 50}, {3000, 1001}, {3000, 2222}, {kRows, kRows}};
  for (const Case& c : cases) {
    SCOPED_TRACE("failing at row " + std::to_string(c.at) + " of " + std::to_string(c.rows));
    Reader failing(&logon_);
    // PostgreSQL may meet the error when it reads the first chunk, at the
    // execution.
    DbRc rc = failing.Open(FailingAt(GetParam(), c.at), c.rows);
    if (rc == kDbOk) rc = failing.FetchToEnd(Reader::Second::kDecimal);
    EXPECT_NE(rc, kDbOk);
    EXPECT_NE(rc, kDbNoData) << "a failed result must not look complete";
    // The rows that came are the first ones, in order (FetchAndCheck).  SQLite
    // streams: every row before the failing one comes.  PostgreSQL fails a
    // whole chunk of its cursor.
    if (GetParam() == Engine::kSqlite) {
      EXPECT_EQ(failing.seen(), c.at - 1);
    } else {
      EXPECT_LT(failing.seen(), c.at);
    }
    EXPECT_EQ(failing.cursor()->rowsProcessed, static_cast<uint32_t>(failing.seen()));
    failing.Close();
    EXPECT_EQ(Count("longrows"), kRows);  // the logon goes on
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LongResult, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) { return std::string(dbtest::EngineName(p.param)); });

// SQLite: dbcBreak from another thread while the rows are read ahead ends
// the result with kDbCancelled after whole rows, and the logon still works.
TEST(SqliteLongResult, BreakWhileReadingAheadCancelsAfterWholeRows) {
  dbtest::TempDir dir;
  DbLogon logon{};
  ASSERT_NO_FATAL_FAILURE(dbtest::OpenStore(Engine::kSqlite, dir, &logon));
  DbCursor cur{};
  ASSERT_EQ(dbcOpen(&cur, &logon), kDbOk);
  // Rows without end: only a break stops them.
  const char* sql =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) "
      "SELECT x FROM c";
  ASSERT_EQ(dbcParse(&cur, sql, -1, false), kDbOk) << ErrorOf(logon);
  int32_t x[kFetchRows];
  ASSERT_EQ(dbcDefine(&cur, 1, x, 4, kDbTypeInt), kDbOk);
  ASSERT_EQ(dbcExecute(&cur), kDbOk) << ErrorOf(logon);
  std::atomic<bool> done{false};
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 3000 && !done; ++i) {
      dbcBreak(&logon);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  DbRc rc = kDbOk;
  int32_t next = 1;
  while (rc == kDbOk) {
    const uint32_t before = cur.rowsProcessed;
    rc = dbcFetch(&cur, kFetchRows);
    for (uint32_t r = 0; r < cur.rowsProcessed - before; ++r) ASSERT_EQ(x[r], next++);
  }
  done = true;
  breaker.join();
  EXPECT_EQ(rc, kDbCancelled) << ErrorOf(logon);
  EXPECT_GT(cur.rowsProcessed, 1000u) << "the break came before the rows were read ahead";
  dbcClose(&cur);
  EXPECT_EQ(dbtest::QueryRows(&logon, "SELECT 1 + 1", {}, 1), std::vector<std::string>{"2"});
  dbcLogoff(&logon);
}

// SQLite: logging off with a result half read ahead, and several logons each
// reading ahead at once.
TEST(SqliteLongResult, LogoffWhileReadingAheadAndLogonsReadingAheadAtOnce) {
  dbtest::TempDir dir;
  const std::string connect = "sqlite:" + dir.File("store.db");
  {
    DbLogon logon{};
    ASSERT_EQ(dbcLogon(&logon, "", "", connect, kDbLogonCreate), kDbOk) << ErrorOf(logon);
    Exec(&logon, "CREATE TABLE nums (n INTEGER)");
    Exec(&logon,
         "INSERT INTO nums WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000) "
         "SELECT x FROM c");
    DbCursor cur{};
    ASSERT_EQ(dbcOpen(&cur, &logon), kDbOk);
    ASSERT_EQ(dbcParse(&cur, "SELECT n FROM nums ORDER BY n", -1, false), kDbOk) << ErrorOf(logon);
    int32_t n[kFetchRows];
    ASSERT_EQ(dbcDefine(&cur, 1, n, 4, kDbTypeInt), kDbOk);
    ASSERT_EQ(dbcExecute(&cur), kDbOk) << ErrorOf(logon);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(dbcFetch(&cur, kFetchRows), kDbOk) << ErrorOf(logon);
    EXPECT_EQ(n[kFetchRows - 1], 3000);
    EXPECT_EQ(dbcLogoff(&logon), kDbOk);  // closes the cursor and its thread
    EXPECT_EQ(cur.statement, nullptr);
  }
  constexpr int kLogons = 4;
  std::vector<std::thread> threads;
  std::atomic<int> complete{0};
  for (int t = 0; t < kLogons; ++t) {
    threads.emplace_back([&] {
      DbLogon logon{};
      if (dbcLogon(&logon, "", "", connect) != kDbOk) return;
      DbCursor cur{};
      int32_t n[kFetchRows];
      DbRc rc = dbcOpen(&cur, &logon);
      if (rc == kDbOk) rc = dbcParse(&cur, "SELECT n FROM nums ORDER BY n", -1, false);
      if (rc == kDbOk) rc = dbcDefine(&cur, 1, n, 4, kDbTypeInt);
      if (rc == kDbOk) rc = dbcExecute(&cur);
      int32_t next = 1;
      bool inOrder = true;
      while (rc == kDbOk) {
        const uint32_t before = cur.rowsProcessed;
        rc = dbcFetch(&cur, kFetchRows);
        for (uint32_t r = 0; r < cur.rowsProcessed - before; ++r) inOrder = inOrder && n[r] == next++;
      }
      if (rc == kDbNoData && inOrder && next == 20001) ++complete;
      dbcClose(&cur);
      dbcLogoff(&logon);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(complete, kLogons);
}

}  // namespace
