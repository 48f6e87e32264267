// The database client on real stores: SQLite always, PostgreSQL when
// KORVEX_TEST_PG is set.  Each case runs on both engines.
#include "platform/dbclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"

namespace {

using dbtest::Engine;
using dbtest::ErrorOf;
using dbtest::Exec;
using dbtest::Int;
using dbtest::Text;

class Client : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(dbtest::OpenStore(GetParam(), dir_, &logon_));
    if (logon_.session == nullptr) return;
    const std::string t = dbtest::TextType(GetParam());
    // The PostgreSQL database lives as long as the test process.
    ASSERT_NO_FATAL_FAILURE(Exec(&logon_, "DROP TABLE IF EXISTS nums"));
    ASSERT_NO_FATAL_FAILURE(Exec(&logon_, "DROP TABLE IF EXISTS blobs"));
    ASSERT_NO_FATAL_FAILURE(Exec(&logon_, "CREATE TABLE nums (n INTEGER, label " + t + ")"));
    ASSERT_NO_FATAL_FAILURE(Exec(&logon_, "CREATE TABLE blobs (id INTEGER, name " + t + ", attrval " +
                                              dbtest::BinaryType(GetParam()) + ")"));
  }
  void TearDown() override {
    if (logon_.session != nullptr) dbcLogoff(&logon_);
  }

  // Fills nums with n = 1..count, label "row<n>".
  void FillNums(int count) {
    ASSERT_EQ(dbcBegin(&logon_), kDbOk) << ErrorOf(logon_);
    DbBulk bulk{};
    const std::vector<std::string_view> cols = {"n", "label"};
    ASSERT_EQ(dbcBulkOpen(&bulk, &logon_, "nums", cols), kDbOk) << ErrorOf(logon_);
    for (int i = 1; i <= count; ++i) {
      const std::string label = "row" + std::to_string(i);
      const DbBulkValue row[] = {DbBulkValue::Int(i), DbBulkValue::Text(label)};
      ASSERT_EQ(dbcBulkAdd(&bulk, row), kDbOk) << ErrorOf(logon_);
    }
    ASSERT_EQ(dbcBulkClose(&bulk), kDbOk) << ErrorOf(logon_);
    ASSERT_EQ(dbcCommit(&logon_), kDbOk) << ErrorOf(logon_);
  }

  void OpenSecond(DbLogon* other) {
    if (GetParam() == Engine::kSqlite) {
      ASSERT_EQ(dbcLogon(other, "", "", "sqlite:" + dir_.File("store.db")), kDbOk) << ErrorOf(*other);
    } else {
      ASSERT_EQ(dbcLogon(other, "", "", dbtest::PgDatabase::Instance()->Connect()), kDbOk) << ErrorOf(*other);
    }
  }

  int64_t Count(DbLogon* logon, const char* table) {
    const auto rows = dbtest::QueryRows(logon, std::string("SELECT count(*) FROM ") + table, {}, 1);
    return rows.size() == 1 ? std::stoll(rows[0]) : -1;
  }

  dbtest::TempDir dir_;
  DbLogon logon_{};
};

// Column buffers of the store's fetch loop: 100 rows of an integer and a text.
struct Columns {
  int32_t n[100];
  char label[100][50];
  int16_t ind[100];
  uint16_t len[100];
};

TEST_P(Client, ArrayFetchCountsRowsAndEndsWith1403OnTheLastArray) {
  ASSERT_NO_FATAL_FAILURE(FillNums(250));
  struct Case {
    int limit;       // rows the query returns
    uint32_t rows;   // rows asked per fetch
    std::vector<std::pair<DbRc, uint32_t>> steps;  // (rc, cumulative rows) per call
  };
  const Case cases[] = {
      {250, 100, {{kDbOk, 100}, {kDbOk, 200}, {kDbNoData, 250}, {kDbNoData, 250}}},
      {200, 100, {{kDbOk, 100}, {kDbOk, 200}, {kDbNoData, 200}}},
      {1, 1, {{kDbOk, 1}, {kDbNoData, 1}}},
      {0, 100, {{kDbNoData, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    DbCursor cur{};
    ASSERT_EQ(dbcOpen(&cur, &logon_), kDbOk);
    const char* sql = "SELECT n, label FROM nums WHERE n <= :lim ORDER BY n";
    ASSERT_EQ(dbcParse(&cur, sql, -1, true), kDbOk);
    int32_t limit = c.limit;
    ASSERT_EQ(dbcBindByName(&cur, ":lim", &limit, 4, kDbTypeInt), kDbOk);
    Columns col{};
    ASSERT_EQ(dbcDefine(&cur, 1, col.n, 4, kDbTypeInt), kDbOk);
    ASSERT_EQ(dbcDefine(&cur, 2, col.label, 50, kDbTypeText, col.ind, col.len), kDbOk);
    uint32_t before = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const DbRc rc = i == 0 ? dbcExecuteFetch(&cur, c.rows) : dbcFetch(&cur, c.rows);
      ASSERT_EQ(rc, c.steps[i].first) << "call " << i << ": " << ErrorOf(logon_);
      ASSERT_EQ(cur.rowsProcessed, c.steps[i].second) << "call " << i;
      EXPECT_EQ(cur.rc, rc);
      // Rows of this array start at row 0 of the buffers.
      for (uint32_t r = 0; r < cur.rowsProcessed - before; ++r) {
        const int32_t expected = static_cast<int32_t>(before + r + 1);
        ASSERT_EQ(col.n[r], expected);
        const std::string label = "row" + std::to_string(expected);
        EXPECT_EQ(std::string(col.label[r]), label);
        EXPECT_EQ(col.len[r], label.size());
        EXPECT_EQ(col.ind[r], 0);
      }
      before = cur.rowsProcessed;
    }
    EXPECT_EQ(dbcClose(&cur), kDbOk);
  }
}

// Parsing the text a cursor holds again (the store layer's read of the next
// range; SQLite keeps the prepared statement) starts afresh: the half-read
// result is gone, the binds and defines are dropped, and the next execution
// reads with the values bound then.
TEST_P(Client, ParsingTheSameTextAgainStartsAfresh) {
  ASSERT_NO_FATAL_FAILURE(FillNums(50));
  DbCursor cur{};
  ASSERT_EQ(dbcOpen(&cur, &logon_), kDbOk);
  const char* sql = "SELECT n FROM nums WHERE n >= :lo ORDER BY n";
  Columns col{};
  int32_t lo = 0;
  for (const int32_t from : {1, 30, 30, 7}) {
    SCOPED_TRACE(from);
    ASSERT_EQ(dbcParse(&cur, sql, -1, true), kDbOk);
    EXPECT_EQ(dbcExecute(&cur), kDbErrBind) << "the bind of the last text was kept";
    lo = from;
    ASSERT_EQ(dbcBindByName(&cur, ":lo", &lo, 4, kDbTypeInt), kDbOk);
    ASSERT_EQ(dbcDefine(&cur, 1, col.n, 4, kDbTypeInt), kDbOk);
    ASSERT_EQ(dbcExecuteFetch(&cur, 5), kDbOk) << ErrorOf(logon_);
    ASSERT_EQ(cur.rowsProcessed, 5u);
    for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(col.n[r], from + r);
  }
  // Another text, then the first again.
  ASSERT_EQ(dbcParse(&cur, "SELECT n FROM nums WHERE n = :lo", -1, false), kDbOk);
  ASSERT_EQ(dbcBindByName(&cur, ":lo", &lo, 4, kDbTypeInt), kDbOk);
  ASSERT_EQ(dbcDefine(&cur, 1, col.n, 4, kDbTypeInt), kDbOk);
  ASSERT_EQ(dbcExecuteFetch(&cur, 5), kDbNoData);
  EXPECT_EQ(cur.rowsProcessed, 1u);
  ASSERT_EQ(dbcParse(&cur, sql, -1, false), kDbOk);
  ASSERT_EQ(dbcBindByName(&cur, ":lo", &lo, 4, kDbTypeInt), kDbOk);
  ASSERT_EQ(dbcDefine(&cur, 1, col.n, 4, kDbTypeInt), kDbOk);
  ASSERT_EQ(dbcExecuteFetch(&cur, 50), kDbNoData);
  EXPECT_EQ(cur.rowsProcessed, 44u);
  EXPECT_EQ(dbcClose(&cur), kDbOk);
}

TEST_P(Client, OtherStatementsRunWhileAResultIsOpen) {
  // The store reads binary values while the entry rows are still coming.
  ASSERT_NO_FATAL_FAILURE(FillNums(250));
  for (bool snapshot : {false, true}) {
    SCOPED_TRACE(snapshot ? "inside a snapshot" : "outside a transaction");
    if (snapshot) {
      ASSERT_EQ(dbcBeginSnapshot(&logon_), kDbOk) << ErrorOf(logon_);
    }
    DbCursor rows{};
    ASSERT_EQ(dbcOpen(&rows, &logon_), kDbOk);
    ASSERT_EQ(dbcParse(&rows, "SELECT n FROM nums ORDER BY n", -1, false), kDbOk) << ErrorOf(logon_);
    Columns col{};
    ASSERT_EQ(dbcDefine(&rows, 1, col.n, 4, kDbTypeInt), kDbOk);
    ASSERT_EQ(dbcExecuteFetch(&rows, 100), kDbOk) << ErrorOf(logon_);
    EXPECT_EQ(dbtest::QueryRows(&logon_, "SELECT label FROM nums WHERE n = :n", {Int(":n", 7)}, 1),
              std::vector<std::string>{"row7"});
    ASSERT_EQ(dbcFetch(&rows, 100), kDbOk) << ErrorOf(logon_);
    EXPECT_EQ(col.n[0], 101);
    EXPECT_EQ(dbcFetch(&rows, 100), kDbNoData);
    EXPECT_EQ(rows.rowsProcessed, 250u);
    EXPECT_EQ(col.n[49], 250);
    dbcClose(&rows);
    if (snapshot) {
      ASSERT_EQ(dbcCommit(&logon_), kDbOk) << ErrorOf(logon_);
    }
  }
}

TEST_P(Client, NullsNeedAnIndicatorAndLongTextIsNeverCutSilently) {
  Exec(&logon_, "INSERT INTO nums (n, label) VALUES (1, NULL)");
  Exec(&logon_, "INSERT INTO nums (n, label) VALUES (2, 'abcdefghij')");
  Exec(&logon_, "INSERT INTO nums (n, label) VALUES (NULL, 'x')");
  const char* sql = "SELECT n, label FROM nums ORDER BY label";  // NULL label sorts first or last
  struct Case {
    const char* what;
    int32_t width;
    bool indicators;
    DbRc first;
  };
  const Case cases[] = {
      {"wide buffers with indicators", 20, true, kDbNoData},
      {"no indicators: 1405, rows still delivered", 20, false, kDbNullFetched},
      {"six bytes a row: truncation reported", 6, true, kDbErrTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbCursor cur{};
    ASSERT_EQ(dbcOpen(&cur, &logon_), kDbOk);
    ASSERT_EQ(dbcParse(&cur, sql, -1, true), kDbOk);
    int32_t n[10] = {};
    int16_t nInd[10] = {};
    char label[10][20] = {};
    int16_t ind[10] = {};
    uint16_t len[10] = {};
    ASSERT_EQ(dbcDefine(&cur, 1, n, 4, kDbTypeInt, c.indicators ? nInd : nullptr), kDbOk);
    ASSERT_EQ(dbcDefine(&cur, 2, label, c.width, kDbTypeText, c.indicators ? ind : nullptr,
                        c.indicators ? len : nullptr),
              kDbOk);
    ASSERT_EQ(dbcExecuteFetch(&cur, 10), c.first) << ErrorOf(logon_);
    ASSERT_EQ(cur.rowsProcessed, 3u);
    char text[kDbErrorTextSize];
    dbcErrorText(&logon_, c.first, text, sizeof text);
    EXPECT_STRNE(text, "");
    for (int r = 0; r < 3; ++r) {
      // label is text at a stride of width bytes.
      const char* cell = reinterpret_cast<const char*>(label) + r * c.width;
      const bool nullLabel = cell[0] == '\0';
      if (c.indicators) {
        EXPECT_EQ(nullLabel, ind[r] == -1) << "row " << r;
        if (std::strncmp(cell, "abcde", 5) == 0) {
          EXPECT_STREQ(cell, c.width == 6 ? "abcde" : "abcdefghij");
          EXPECT_EQ(ind[r], c.width == 6 ? 10 : 0);  // the full length flags the cut
          EXPECT_EQ(len[r], c.width == 6 ? 5 : 10);
        }
        if (std::strcmp(cell, "x") == 0) {
          EXPECT_EQ(nInd[r], -1);
        }
      }
    }
    if (c.first == kDbNullFetched) {
      EXPECT_EQ(dbcFetch(&cur, 10), kDbNoData);
    }
    dbcClose(&cur);
  }
}

// Reads every row of `SELECT attrval FROM blobs` the way the store reads
// binary values: a 31,744-byte buffer, 8192-byte pieces, doubled when the
// next piece would not fit.
struct PiecewiseRead {
  std::vector<std::string> values;
  std::vector<int> pieces;
  std::vector<size_t> bufferSizes;
  DbRc end = kDbOk;
};

PiecewiseRead ReadPiecewise(DbLogon* logon, uint32_t maxLength) {
  constexpr size_t kStart = 31744;
  constexpr uint32_t kPiece = 8192;
  PiecewiseRead out;
  DbCursor cur{};
  dbcOpen(&cur, logon);
  dbcParse(&cur, "SELECT attrval FROM blobs WHERE name = :name ORDER BY id", -1, true);
  dbcBindByName(&cur, ":name", "photo", -1, kDbTypeText);
  if ((out.end = dbcExecute(&cur)) != kDbOk) return out;
  dbcDefinePiecewise(&cur, 1, maxLength, kDbTypeLongRaw);
  while (true) {
    std::vector<char> buffer(kStart);
    size_t used = 0;
    int pieces = 0;
    DbRc rc = dbcFetchRow(&cur);
    while (rc == kDbNeedPiece) {
      uint32_t position = 0, index = 0;
      EXPECT_EQ(dbcGetPieceInfo(&cur, &position, &index), kDbOk);
      EXPECT_EQ(position, 1u);
      EXPECT_EQ(index, static_cast<uint32_t>(pieces));
      if (used + kPiece > buffer.size()) buffer.resize(buffer.size() * 2);
      uint32_t length = kPiece;
      dbcSetPieceBuffer(&cur, buffer.data() + used, &length);
      rc = dbcFetchRow(&cur);
      used += length;
      ++pieces;
    }
    if (rc != kDbOk) {
      out.end = rc;
      break;
    }
    out.values.emplace_back(buffer.data(), used);
    out.pieces.push_back(pieces);
    out.bufferSizes.push_back(buffer.size());
  }
  dbcClose(&cur);
  return out;
}

TEST_P(Client, LongBinaryValuesArriveInPieces) {
  std::string big(100000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  ASSERT_EQ(dbcBegin(&logon_), kDbOk);
  DbBulk bulk{};
  const std::vector<std::string_view> cols = {"id", "name", "attrval"};
  ASSERT_EQ(dbcBulkOpen(&bulk, &logon_, "blobs", cols), kDbOk) << ErrorOf(logon_);
  const std::vector<std::vector<DbBulkValue>> rows = {
      {DbBulkValue::Int(1), DbBulkValue::Text("photo"), DbBulkValue::Binary(big)},
      {DbBulkValue::Int(2), DbBulkValue::Text("photo"), DbBulkValue::Binary(std::string_view("\0\xff'", 3))},
      {DbBulkValue::Int(3), DbBulkValue::Text("photo"), DbBulkValue::Binary("")},
  };
  for (const auto& r : rows) ASSERT_EQ(dbcBulkAdd(&bulk, r), kDbOk) << ErrorOf(logon_);
  ASSERT_EQ(dbcBulkClose(&bulk), kDbOk) << ErrorOf(logon_);
  ASSERT_EQ(dbcCommit(&logon_), kDbOk) << ErrorOf(logon_);

  const PiecewiseRead all = ReadPiecewise(&logon_, kDbLongMax);
  EXPECT_EQ(all.end, kDbNoData) << ErrorOf(logon_);
  ASSERT_EQ(all.values.size(), 3u);
  EXPECT_TRUE(all.values[0] == big);
  EXPECT_EQ(all.pieces[0], 13);                // ceil(100000 / 8192)
  EXPECT_EQ(all.bufferSizes[0], 126976u);      // 31,744 doubled twice
  EXPECT_EQ(all.values[1], std::string("\0\xff'", 3));
  EXPECT_EQ(all.values[2], "");
  EXPECT_EQ(all.pieces[2], 1);  // an empty value is one empty piece

  const PiecewiseRead capped = ReadPiecewise(&logon_, 50000);
  EXPECT_EQ(capped.end, kDbErrLongTooBig);
  EXPECT_TRUE(capped.values.empty());

  // No piecewise column larger than the client's bound.
  DbCursor cur{};
  ASSERT_EQ(dbcOpen(&cur, &logon_), kDbOk);
  ASSERT_EQ(dbcParse(&cur, "SELECT attrval FROM blobs", -1, true), kDbOk);
  ASSERT_EQ(dbcExecute(&cur), kDbOk) << ErrorOf(logon_);
  EXPECT_EQ(dbcDefinePiecewise(&cur, 1, kDbLongMax + 1, kDbTypeLongRaw), kDbErrDefine);
  EXPECT_EQ(dbcDefinePiecewise(&cur, 1, kDbLongMax, kDbTypeLongRaw), kDbOk);
  dbcClose(&cur);
}

TEST_P(Client, BindValuesReachTheDatabaseUnchanged) {
  const char* tricky[] = {"o'brien", "a''b", "semi; DROP TABLE nums; --", "back\\slash", "tab\tand\nline",
                          "caf\xc3\xa9 \xe2\x82\xac", "%_"};
  DbCursor ins{};
  ASSERT_EQ(dbcOpen(&ins, &logon_), kDbOk);
  ASSERT_EQ(dbcParse(&ins, "INSERT INTO nums (n, label) VALUES (:N, :label)", -1, false), kDbOk)
      << ErrorOf(logon_);
  int32_t n = 0;
  char label[64] = {};
  // Bound once; the buffers are read at every execution.  Names compare
  // without regard to case, and the colon may be left out.
  ASSERT_EQ(dbcBindByName(&ins, "n", &n, 4, kDbTypeInt), kDbOk);
  ASSERT_EQ(dbcBindByName(&ins, ":LABEL", label, sizeof label, kDbTypeText), kDbOk);
  for (const char* value : tricky) {
    ++n;
    std::snprintf(label, sizeof label, "%s", value);
    ASSERT_EQ(dbcExecute(&ins), kDbOk) << ErrorOf(logon_);
    EXPECT_EQ(ins.rowsProcessed, 1u);
  }
  dbcClose(&ins);
  for (int i = 0; i < static_cast<int>(std::size(tricky)); ++i) {
    SCOPED_TRACE(tricky[i]);
    EXPECT_EQ(dbtest::QueryRows(&logon_, "SELECT label FROM nums WHERE n = :n", {Int(":n", i + 1)}, 1),
              std::vector<std::string>{tricky[i]});
    EXPECT_EQ(dbtest::QueryRows(&logon_, "SELECT n FROM nums WHERE label = :v", {Text(":v", tricky[i])}, 1),
              std::vector<std::string>{std::to_string(i + 1)});
  }
  // One name used against an integer and a text column: each use is its own
  // parameter, so both comparisons work.
  EXPECT_EQ(dbtest::QueryRows(&logon_, "SELECT n FROM nums WHERE n = :v OR label = :v ORDER BY n",
                              {Text(":v", "3")}, 1),
            std::vector<std::string>{"3"});
}

TEST_P(Client, ErrorsOfADeferredParseSurfaceAtExecution) {
  struct Case {
    const char* sql;
    DbRc atExecution;
    const char* inText;  // part of the error text
  };
  const Case cases[] = {
      {"SELEC n FROM nums", kDbErrSql, ""},
      {"SELECT n FROM no_such_table", kDbErrSql, "no_such_table"},
      {"SELECT n FROM nums a, nums b WHERE a.n (+) = b.n (+)", kDbErrUntranslatable, "(+)"},
      {"SELECT n FROM nums WHERE n = :missing", kDbErrBind, ":missing"},
      {"begin other_procedure; end;", kDbErrUntranslatable, "PL/SQL"},
      {"COMMIT", kDbErrUntranslatable, "transaction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    DbCursor cur{};
    ASSERT_EQ(dbcOpen(&cur, &logon_), kDbOk);
    ASSERT_EQ(dbcParse(&cur, c.sql, -1, true), kDbOk);
    EXPECT_EQ(dbcExecute(&cur), c.atExecution);
    EXPECT_EQ(cur.rc, c.atExecution);
    EXPECT_EQ(logon_.rc, c.atExecution);
    char text[kDbErrorTextSize];
    ASSERT_EQ(dbcErrorText(&logon_, c.atExecution, text, sizeof text), kDbOk);
    EXPECT_NE(std::string(text).find(c.inText), std::string::npos) << text;
    // A parse that is not deferred reports at once (binds are only checked
    // when the statement runs).
    if (c.atExecution != kDbErrBind) {
      EXPECT_EQ(dbcParse(&cur, c.sql, -1, false), c.atExecution);
    }
    dbcClose(&cur);
  }
  // The connection is still usable.
  EXPECT_EQ(Count(&logon_, "nums"), 0);
}

TEST_P(Client, CursorLifecycle) {
  ASSERT_NO_FATAL_FAILURE(FillNums(5));
  DbCursor cur{};
  ASSERT_EQ(dbcOpen(&cur, &logon_), kDbOk);
  EXPECT_EQ(dbcFetch(&cur, 1), kDbErrSequence);  // nothing parsed
  ASSERT_EQ(dbcParse(&cur, "UPDATE nums SET label = 'x' WHERE n <= :k", -1, false), kDbOk);
  int32_t k = 3;
  ASSERT_EQ(dbcBindByName(&cur, ":k", &k, 4, kDbTypeInt), kDbOk);
  ASSERT_EQ(dbcExecute(&cur), kDbOk) << ErrorOf(logon_);
  EXPECT_EQ(cur.rowsProcessed, 3u);  // rows changed
  EXPECT_EQ(dbcFetch(&cur, 1), kDbErrSequence);  // not a query
  // A new parse drops the binds.
  ASSERT_EQ(dbcParse(&cur, "SELECT n FROM nums WHERE n >= :k ORDER BY n", -1, false), kDbOk);
  EXPECT_EQ(dbcExecute(&cur), kDbErrBind);
  ASSERT_EQ(dbcBindByName(&cur, ":k", &k, 4, kDbTypeInt), kDbOk);
  int32_t n[5] = {};
  ASSERT_EQ(dbcDefine(&cur, 1, n, 4, kDbTypeInt), kDbOk);
  ASSERT_EQ(dbcExecuteFetch(&cur, 2), kDbOk);
  EXPECT_EQ(n[0], 3);
  // Executing again starts the query again, with the new value.
  k = 4;
  ASSERT_EQ(dbcExecuteFetch(&cur, 5), kDbNoData);
  EXPECT_EQ(cur.rowsProcessed, 2u);
  EXPECT_EQ(n[0], 4);
  // A column beyond the result is an error at fetch time.
  int32_t extra[5];
  ASSERT_EQ(dbcDefine(&cur, 2, extra, 4, kDbTypeInt), kDbOk);
  EXPECT_EQ(dbcExecuteFetch(&cur, 5), kDbErrDefine);
  // Logoff closes what is still open; the cursor then refuses every call.
  DbCursor open{};
  ASSERT_EQ(dbcOpen(&open, &logon_), kDbOk);
  ASSERT_EQ(dbcParse(&open, "SELECT n FROM nums", -1, false), kDbOk);
  ASSERT_EQ(dbcExecute(&open), kDbOk);
  ASSERT_EQ(dbcLogoff(&logon_), kDbOk);
  EXPECT_EQ(open.statement, nullptr);
  EXPECT_EQ(cur.statement, nullptr);
  EXPECT_EQ(dbcFetch(&open, 1), kDbErrNotOpen);
  EXPECT_EQ(dbcClose(&open), kDbErrNotOpen);
  EXPECT_EQ(dbcLogoff(&logon_), kDbErrNotOpen);
  EXPECT_EQ(dbcEngine(&logon_), DbEngine::kNone);
}

TEST_P(Client, SnapshotSeesOneStateAndRefusesWrites) {
  ASSERT_NO_FATAL_FAILURE(FillNums(3));
  DbLogon writer{};
  ASSERT_NO_FATAL_FAILURE(OpenSecond(&writer));
  EXPECT_EQ(dbcCommit(&logon_), kDbErrTransaction);
  ASSERT_EQ(dbcBeginSnapshot(&logon_), kDbOk) << ErrorOf(logon_);
  EXPECT_EQ(dbcBegin(&logon_), kDbErrTransaction);
  EXPECT_EQ(Count(&logon_, "nums"), 3);
  Exec(&writer, "INSERT INTO nums (n, label) VALUES (4, 'four')");
  EXPECT_EQ(Count(&logon_, "nums"), 3);  // still the snapshot
  DbCursor cur{};
  ASSERT_EQ(dbcOpen(&cur, &logon_), kDbOk);
  ASSERT_EQ(dbcParse(&cur, "SELECT n FROM nums", -1, false), kDbOk) << ErrorOf(logon_);
  int32_t n[4];
  ASSERT_EQ(dbcDefine(&cur, 1, n, 4, kDbTypeInt), kDbOk);
  ASSERT_EQ(dbcExecuteFetch(&cur, 1), kDbOk) << ErrorOf(logon_);
  EXPECT_EQ(dbcExecuteText(&logon_, "INSERT INTO nums (n, label) VALUES (5, 'five')"), kDbErrReadOnly)
      << ErrorOf(logon_);
  // A result set opened in the transaction ends with it.
  ASSERT_EQ(dbcRollback(&logon_), kDbOk) << ErrorOf(logon_);
  EXPECT_EQ(dbcFetch(&cur, 1), kDbErrSequence);
  dbcClose(&cur);
  EXPECT_EQ(Count(&logon_, "nums"), 4);

  // A read-write transaction commits or rolls back as a whole.
  for (bool commit : {false, true}) {
    ASSERT_EQ(dbcBegin(&logon_), kDbOk) << ErrorOf(logon_);
    Exec(&logon_, "INSERT INTO nums (n, label) VALUES (6, 'six')");
    Exec(&logon_, "DELETE FROM nums WHERE n = 1");
    ASSERT_EQ(commit ? dbcCommit(&logon_) : dbcRollback(&logon_), kDbOk) << ErrorOf(logon_);
    const std::vector<std::string> expected =
        commit ? std::vector<std::string>{"2", "3", "4", "6"} : std::vector<std::string>{"1", "2", "3", "4"};
    EXPECT_EQ(dbtest::QueryRows(&writer, "SELECT n FROM nums ORDER BY n", {}, 1), expected);
  }
  dbcLogoff(&writer);
}

TEST_P(Client, BreakCancelsTheRunningCall) {
  const char* sql = GetParam() == Engine::kSqlite
                        ? "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) "
                          "SELECT count(*) FROM c"
                        : "SELECT pg_sleep(60)";
  DbCursor cur{};
  ASSERT_EQ(dbcOpen(&cur, &logon_), kDbOk);
  ASSERT_EQ(dbcParse(&cur, sql, -1, false), kDbOk) << ErrorOf(logon_);
  char out[64];
  ASSERT_EQ(dbcDefine(&cur, 1, out, sizeof out, kDbTypeText), kDbOk);
  const DbRc rc = dbtest::CallWithBreaks(&logon_, [&] { return dbcExecuteFetch(&cur, 1); });
  EXPECT_EQ(rc, kDbCancelled) << ErrorOf(logon_);
  dbcClose(&cur);
  EXPECT_EQ(Count(&logon_, "nums"), 0);  // the logon still works
}

// Rows read from one table and written through a bulk stream into another
// on the same logon, in one transaction: every chunk the stream sends while
// the read is open (the next part of the read asked for meanwhile) leaves
// the read whole.
TEST_P(Client, ABulkStreamFedByAnOpenReadOfTheSameLogonLosesNothing) {
  // Reads of kDbPgFetchMaxChunkRows rows, each of which sends a chunk of the
  // stream or more while the next is asked for.
  const std::string padding(400, 'p');
  constexpr int kRows = static_cast<int>(2 * kDbPgFetchMaxChunkRows + kDbPgFetchMaxChunkRows / 2);
  static_assert(kDbPgFetchMaxChunkRows * 400 > kDbBulkChunkBytes);
  FillNums(kRows);
  ASSERT_EQ(dbcBegin(&logon_), kDbOk) << ErrorOf(logon_);
  DbBulk blobs{};
  const std::vector<std::string_view> cols = {"id", "name", "attrval"};
  ASSERT_EQ(dbcBulkOpen(&blobs, &logon_, "blobs", cols), kDbOk) << ErrorOf(logon_);
  DbCursor cur{};
  ASSERT_EQ(dbcOpen(&cur, &logon_), kDbOk);
  ASSERT_EQ(dbcParse(&cur, "SELECT n FROM nums ORDER BY n", -1, true), kDbOk) << ErrorOf(logon_);
  int32_t n[100];
  ASSERT_EQ(dbcDefine(&cur, 1, n, sizeof n[0], kDbTypeInt), kDbOk);
  ASSERT_EQ(dbcExecute(&cur), kDbOk) << ErrorOf(logon_);
  int read = 0;
  int64_t sum = 0;
  DbRc rc = kDbOk;
  while (rc == kDbOk) {
    const uint64_t before = cur.rowsProcessed;
    rc = dbcFetch(&cur, 100);
    for (uint64_t i = 0; i < cur.rowsProcessed - before; ++i, ++read) {
      sum += n[i];
      const DbBulkValue row[] = {DbBulkValue::Int(n[i]), DbBulkValue::Text(padding),
                                 DbBulkValue::Null()};
      ASSERT_EQ(dbcBulkAdd(&blobs, row), kDbOk) << ErrorOf(logon_);
    }
  }
  EXPECT_EQ(rc, kDbNoData) << ErrorOf(logon_);
  dbcClose(&cur);
  ASSERT_EQ(dbcBulkClose(&blobs), kDbOk) << ErrorOf(logon_);
  ASSERT_EQ(dbcCommit(&logon_), kDbOk) << ErrorOf(logon_);
  EXPECT_EQ(read, kRows);
  EXPECT_EQ(sum, int64_t{kRows} * (kRows + 1) / 2);
  EXPECT_EQ(Count(&logon_, "blobs"), kRows);
}

TEST_P(Client, BulkLoadKeepsEveryByteAndHonoursRollback) {
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  const std::string text = "tab\there\nnew line\\backslash 'quote' \"dq\" \xc3\xa9";
  const std::string padding(600, 'p');
  // Enough rows to need several chunks of the label stream.
  constexpr int kRows = static_cast<int>(2 * kDbBulkChunkBytes / 600);
  const std::vector<std::string_view> numCols = {"n", "label"};
  const std::vector<std::string_view> blobCols = {"id", "name", "attrval"};
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    ASSERT_EQ(dbcBegin(&logon_), kDbOk);
    DbBulk nums{}, blobs{};
    ASSERT_EQ(dbcBulkOpen(&nums, &logon_, "nums", numCols), kDbOk) << ErrorOf(logon_);
    ASSERT_EQ(dbcBulkOpen(&blobs, &logon_, "blobs", blobCols), kDbOk) << ErrorOf(logon_);
    for (int i = 0; i < kRows; ++i) {  // two streams, rows interleaved
      const std::string label = text + std::to_string(i) + padding;
      const DbBulkValue numRow[] = {DbBulkValue::Int(i), i % 7 == 0 ? DbBulkValue::Null() : DbBulkValue::Text(label)};
      ASSERT_EQ(dbcBulkAdd(&nums, numRow), kDbOk) << ErrorOf(logon_);
      const DbBulkValue blobRow[] = {DbBulkValue::Int(i), DbBulkValue::Text("b"),
                                     i % 5 == 0 ? DbBulkValue::Null() : DbBulkValue::Binary(allBytes)};
      ASSERT_EQ(dbcBulkAdd(&blobs, blobRow), kDbOk) << ErrorOf(logon_);
    }
    EXPECT_EQ(nums.rowsAdded, static_cast<uint64_t>(kRows));
    ASSERT_EQ(dbcBulkClose(&nums), kDbOk) << ErrorOf(logon_);
    ASSERT_EQ(dbcBulkClose(&blobs), kDbOk) << ErrorOf(logon_);
    ASSERT_EQ(commit ? dbcCommit(&logon_) : dbcRollback(&logon_), kDbOk) << ErrorOf(logon_);
    EXPECT_EQ(Count(&logon_, "nums"), commit ? kRows : 0);
    EXPECT_EQ(Count(&logon_, "blobs"), commit ? kRows : 0);
  }
  const auto labels = dbtest::QueryRows(&logon_, "SELECT n, label FROM nums WHERE n IN (0, 1, 2999) ORDER BY n", {}, 2);
  EXPECT_EQ(labels, (std::vector<std::string>{"0|<null>", "1|" + text + "1" + padding,
                                              "2999|" + text + "2999" + padding}));
  const auto values = dbtest::QueryRows(&logon_, "SELECT attrval FROM blobs WHERE id IN (5, 6) ORDER BY id", {}, 1);
  EXPECT_EQ(values, (std::vector<std::string>{"<null>", allBytes}));

  // Refusals: names that are not plain identifiers, no transaction, a row of
  // the wrong width.
  ASSERT_EQ(dbcBegin(&logon_), kDbOk);
  for (std::string_view bad : {"nums; DROP TABLE nums", "\"nums\"", "", "a.b.c"}) {
    DbBulk b{};
    EXPECT_EQ(dbcBulkOpen(&b, &logon_, bad, numCols), kDbErrBind) << bad;
    const std::vector<std::string_view> badCols = {"n", "label) VALUES (1,'x'); --"};
    EXPECT_EQ(dbcBulkOpen(&b, &logon_, "nums", badCols), kDbErrBind);
  }
  DbBulk b{};
  ASSERT_EQ(dbcBulkOpen(&b, &logon_, "nums", numCols), kDbOk);
  const DbBulkValue shortRow[] = {DbBulkValue::Int(1)};
  EXPECT_EQ(dbcBulkAdd(&b, shortRow), kDbErrBind);
  if (GetParam() == Engine::kPostgres) {
    // COPY text cannot carry a NUL: refused, not cut short.
    const DbBulkValue withNul[] = {DbBulkValue::Int(-2), DbBulkValue::Text(std::string_view("a\0b", 3))};
    EXPECT_EQ(dbcBulkAdd(&b, withNul), kDbErrValue);
  }
  dbcBulkClose(&b);
  ASSERT_EQ(dbcRollback(&logon_), kDbOk);
  EXPECT_EQ(dbcBulkOpen(&b, &logon_, "nums", numCols), kDbErrTransaction);
  EXPECT_EQ(Count(&logon_, "nums"), kRows);
}

TEST_P(Client, RoleBlockEnablesTheRoleAndHidesItsPassword) {
  const std::string secret = "Pw-for-the-role-9";
  std::string role = "anyrole";
  if (GetParam() == Engine::kPostgres) {
    role = dbtest::QueryRows(&logon_, "SELECT current_user", {}, 1).at(0);
  }
  const std::string block = "begin sys.dbms_session.set_role( '" + role + " identified by " + secret + "' );  end;";
  EXPECT_EQ(dbcExecuteText(&logon_, block), kDbOk) << ErrorOf(logon_);
  if (GetParam() == Engine::kPostgres) {
    EXPECT_EQ(dbtest::QueryRows(&logon_, "SELECT current_user", {}, 1), std::vector<std::string>{role});
    const std::string missing = "begin sys.dbms_session.set_role( 'no_such_role_x identified by " + secret + "' );  end;";
    EXPECT_NE(dbcExecuteText(&logon_, missing), kDbOk);
    EXPECT_EQ(ErrorOf(logon_).find(secret), std::string::npos) << ErrorOf(logon_);
    EXPECT_NE(ErrorOf(logon_).find("no_such_role_x"), std::string::npos) << ErrorOf(logon_);
  }
  const std::string malformed = "begin sys.dbms_session.set_role( '" + secret + "' );  end;";
  EXPECT_EQ(dbcExecuteText(&logon_, malformed), kDbErrUntranslatable);
  EXPECT_EQ(ErrorOf(logon_).find(secret), std::string::npos) << ErrorOf(logon_);
}

INSTANTIATE_TEST_SUITE_P(Engines, Client, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) { return std::string(dbtest::EngineName(p.param)); });

// Logon failures: a clear code and text, nothing left allocated (the
// sanitizer build checks the last part), and no password in any text.
TEST(Logon, FailuresAreClearAndLeaveNothingBehind) {
  dbtest::TempDir dir;
  {
    std::ofstream notADb(dir.File("text.db"));
    notADb << "this is not a database file, just some text that is long enough to be read" << std::string(200, 'x');
  }
  const std::string secret = "S3cret-Pw";
  struct Case {
    std::string connect;
    std::string password;
    DbRc rc;
    bool needsServer;
  };
  std::vector<Case> cases = {
      {"", "", kDbErrNoStore, false},
      {"   ", "", kDbErrNoStore, false},
      {"sqlite:", "", kDbErrNoStore, false},
      {"sqlite:" + dir.File("missing.db"), "", kDbErrNoStore, false},
      {dir.File("missing.db"), "", kDbErrNoStore, false},
      {"sqlite:" + dir.File(""), "", kDbErrNoStore, false},
      {"sqlite:" + dir.File("text.db"), "", kDbErrDamaged, false},
      {"host=127.0.0.1 port=1 connect_timeout=5", secret, kDbErrConnect, false},
      {"postgresql://127.0.0.1:1/x?connect_timeout=5", secret, kDbErrConnect, false},
      {"host=127.0.0.1 port=1 password=" + secret + " user", "", kDbErrConnect, false},
  };
  const char* base = std::getenv("KORVEX_TEST_PG");
  if (base != nullptr && *base != '\0') {
    cases.push_back({std::string(base) + " user=no_such_user_k", secret, kDbErrConnect, true});
    cases.push_back({std::string(base) + " dbname=no_such_db_k password=" + secret, "", kDbErrConnect, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    DbLogon logon{};
    EXPECT_EQ(dbcLogon(&logon, "someone", c.password, c.connect), c.rc);
    EXPECT_EQ(logon.rc, c.rc);
    EXPECT_EQ(logon.session, nullptr);
    const std::string text = ErrorOf(logon);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    char copy[kDbErrorTextSize];
    dbcErrorText(&logon, c.rc, copy, sizeof copy);
    EXPECT_EQ(text, copy);
    EXPECT_EQ(dbcLogoff(&logon), kDbErrNotOpen);
  }
  // A missing store is created only when asked; the created file is a store.
  DbLogon logon{};
  ASSERT_EQ(dbcLogon(&logon, "", "", dir.File("new.db"), kDbLogonCreate), kDbOk) << ErrorOf(logon);
  EXPECT_EQ(dbcEngine(&logon), DbEngine::kSqlite);
  dbcLogoff(&logon);
  ASSERT_EQ(dbcLogon(&logon, "", "", "sqlite:" + dir.File("new.db")), kDbOk) << ErrorOf(logon);
  dbcLogoff(&logon);
}

// A store file with a table of 300 rows and no connection open (so no -wal
// or -shm beside it).
std::string ClosedStore(const dbtest::TempDir& dir, const std::string& name = "ro.db") {
  const std::string path = dir.File(name.c_str());
  DbLogon w{};
  EXPECT_EQ(dbcLogon(&w, "", "", "sqlite:" + path, kDbLogonCreate), kDbOk) << ErrorOf(w);
  Exec(&w, "CREATE TABLE nums (n INTEGER)");
  Exec(&w, "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 300) "
           "INSERT INTO nums SELECT n FROM k");
  dbcLogoff(&w);
  return path;
}

// The parameters a SQLite store takes, and the clear refusal of others: a
// misspelt one must never open another file or lock the store otherwise.
TEST(SqliteStoreParameters, OnlyModeRoAndImmutableAreTaken) {
  dbtest::TempDir dir;
  const std::string path = ClosedStore(dir);
  struct Case {
    std::string suffix;
    DbRc rc;
    const char* said;  // in the error text
  };
  const std::vector<Case> cases = {
      {"", kDbOk, ""},
      {"?mode=ro", kDbOk, ""},
      {"?immutable=1", kDbOk, ""},
      {"?mode=ro&immutable=1", kDbOk, ""},
      {"?mode=rw", kDbOk, ""},
      {"?mode=rx", kDbErrNoStore, "\"mode=rx\" is not understood"},
      {"?vfs=unix-none", kDbErrNoStore, "\"vfs=unix-none\" is not understood"},
      {"?nolock=1", kDbErrNoStore, "\"nolock=1\" is not understood"},
      {"?mode=ro&", kDbErrNoStore, "\"\" is not understood"},
      {"?Mode=ro", kDbErrNoStore, "not understood"},
  };
  for (const Case& c : cases) {
    for (const std::string& form : {"sqlite:" + path, "sqlite:file:" + path, path}) {
      SCOPED_TRACE(form + c.suffix);
      DbLogon logon{};
      EXPECT_EQ(dbcLogon(&logon, "", "", form + c.suffix), c.rc) << ErrorOf(logon);
      EXPECT_NE(ErrorOf(logon).find(c.said), std::string::npos) << ErrorOf(logon);
      if (logon.session == nullptr) continue;
      const auto rows = dbtest::QueryRows(&logon, "SELECT count(*) FROM nums", {}, 1);
      EXPECT_EQ(rows, std::vector<std::string>{"300"});
      dbcLogoff(&logon);
    }
  }
  // A file whose name holds "?" is named by a file: URI.
  std::filesystem::copy_file(path, dir.File("a?b.db"));
  DbLogon logon{};
  EXPECT_EQ(dbcLogon(&logon, "", "", "sqlite:file:" + dir.File("a%3Fb.db") + "?mode=ro"), kDbOk)
      << ErrorOf(logon);
  dbcLogoff(&logon);
}

// ?mode=ro reads, refuses writes, and its data version tells commits of
// others apart from none.
TEST(SqliteReadOnly, ModeRoReadsRefusesWritesAndSeesCommitsInItsDataVersion) {
  dbtest::TempDir dir;
  const std::string path = ClosedStore(dir);
  DbLogon ro{};
  DbLogon rw{};
  ASSERT_EQ(dbcLogon(&ro, "", "", "sqlite:" + path + "?mode=ro"), kDbOk) << ErrorOf(ro);
  ASSERT_EQ(dbcLogon(&rw, "", "", "sqlite:" + path), kDbOk) << ErrorOf(rw);
  EXPECT_EQ(dbcExecuteText(&ro, "INSERT INTO nums VALUES (1)"), kDbErrReadOnly);
  EXPECT_EQ(dbcBegin(&ro), kDbErrReadOnly);
  uint64_t v0 = 0, v1 = 0, v2 = 0;
  ASSERT_EQ(dbcDataVersion(&ro, &v0), kDbOk) << ErrorOf(ro);
  ASSERT_EQ(dbcDataVersion(&ro, &v1), kDbOk);
  EXPECT_EQ(v0, v1);
  Exec(&rw, "INSERT INTO nums VALUES (301)");
  ASSERT_EQ(dbcDataVersion(&ro, &v2), kDbOk);
  EXPECT_NE(v1, v2);
  EXPECT_EQ(dbtest::QueryRows(&ro, "SELECT count(*) FROM nums", {}, 1), std::vector<std::string>{"301"});
  dbcLogoff(&ro);
  dbcLogoff(&rw);
}

// A store read without locks (?immutable=1) fails every read that ends after
// its file changed, instead of giving rows of two states; and ?immutable=1
// is refused while a write-ahead log holds changes it would leave out.
TEST(SqliteReadOnly, ImmutableReadsFailOnceTheFileChanged) {
  dbtest::TempDir dir;
  const std::string path = ClosedStore(dir);
  DbLogon im{};
  ASSERT_EQ(dbcLogon(&im, "", "", "sqlite:" + path + "?immutable=1"), kDbOk) << ErrorOf(im);
  DbRc rc = kDbOk;
  EXPECT_EQ(dbtest::QueryRows(&im, "SELECT count(*) FROM nums", {}, 1, &rc).size(), 1u);
  EXPECT_EQ(rc, kDbOk);
  uint64_t version = 0;
  EXPECT_EQ(dbcDataVersion(&im, &version), kDbOk);
  // Another process writes the store meanwhile (here: its modification time).
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
  dbtest::QueryRows(&im, "SELECT n FROM nums", {}, 1, &rc);
  EXPECT_EQ(rc, kDbErrExecute);
  EXPECT_NE(ErrorOf(im).find("changed while it was read without locks"), std::string::npos) << ErrorOf(im);
  EXPECT_EQ(dbcDataVersion(&im, &version), kDbErrExecute);
  dbcLogoff(&im);

  // A writer that has committed and is still open: its changes are in the
  // -wal file.
  DbLogon rw{};
  ASSERT_EQ(dbcLogon(&rw, "", "", "sqlite:" + path), kDbOk) << ErrorOf(rw);
  Exec(&rw, "INSERT INTO nums VALUES (301)");
  struct stat wal;
  ASSERT_EQ(stat((path + "-wal").c_str(), &wal), 0);
  ASSERT_GT(wal.st_size, 0);
  EXPECT_EQ(dbcLogon(&im, "", "", "sqlite:" + path + "?immutable=1"), kDbErrNoStore);
  EXPECT_NE(ErrorOf(im).find("-wal, which is not empty"), std::string::npos) << ErrorOf(im);
  dbcLogoff(&rw);
}

// A server that takes connections and never answers (the kernel completes
// them; nothing reads): the logon waits until its connect timeout, set in
// the connect string or by libpq's PGCONNECT_TIMEOUT, and says so.
TEST(PgWaits, AServerThatNeverAnswersEndsTheLogonAtItsConnectTimeout) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string server = "host=127.0.0.1 port=" + std::to_string(ntohs(addr.sin_port)) + " dbname=x";
  for (const bool fromEnvironment : {false, true}) {
    SCOPED_TRACE(fromEnvironment ? "PGCONNECT_TIMEOUT" : "connect_timeout");
    if (fromEnvironment) setenv("PGCONNECT_TIMEOUT", "1", 1);
    DbLogon logon{};
    EXPECT_EQ(dbcLogon(&logon, "vmqcommon", "pw", fromEnvironment ? server : server + " connect_timeout=1"),
              kDbErrTimeout);
    EXPECT_NE(ErrorOf(logon).find("timeout expired"), std::string::npos) << ErrorOf(logon);
    EXPECT_EQ(logon.session, nullptr);
    unsetenv("PGCONNECT_TIMEOUT");
  }
  close(listener);
}

// Every session has a statement timeout: the default where nothing set one,
// the connect string's where it does (0: none); a statement that waits for
// a lock past it fails with kDbErrTimeout, not as a cancel of dbcBreak.
TEST(PgWaits, StatementsWaitAtMostTheirStatementTimeout) {
  const std::string connect = dbtest::PgDatabase::Instance()->Connect();
  if (connect.empty()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "1h"},
      {" options='-c statement_timeout=2s'", "2s"},
      {" options='-c statement_timeout=0'", "0"},
  };
  for (const auto& [options, shown] : cases) {
    DbLogon logon{};
    ASSERT_EQ(dbcLogon(&logon, "", "", connect + options), kDbOk) << ErrorOf(logon);
    EXPECT_EQ(dbtest::QueryRows(&logon, "SELECT current_setting('statement_timeout')", {}, 1),
              std::vector<std::string>{shown})
        << options;
    dbcLogoff(&logon);
  }
  // The stream connection of a snapshot (dbclient_pg.cpp) has the same bound.
  for (const auto& [options, shown] : cases) {
    DbLogon logon{};
    ASSERT_EQ(dbcLogon(&logon, "", "", connect + options), kDbOk) << ErrorOf(logon);
    const auto main = dbtest::QueryRows(&logon, "SELECT pg_backend_pid()", {}, 1);
    ASSERT_EQ(dbcBeginSnapshot(&logon), kDbOk) << ErrorOf(logon);
    const auto streamed = dbtest::QueryRows(
        &logon, "SELECT pg_backend_pid(), current_setting('statement_timeout')", {}, 2);
    ASSERT_EQ(streamed.size(), 1u);
    EXPECT_NE(streamed[0].substr(0, streamed[0].find('|')), main.at(0)) << "the query did not stream";
    EXPECT_EQ(streamed[0].substr(streamed[0].find('|') + 1), shown) << options;
    dbcRollback(&logon);
    dbcLogoff(&logon);
  }
  DbLogon holder{};
  DbLogon waiter{};
  ASSERT_EQ(dbcLogon(&holder, "", "", connect), kDbOk) << ErrorOf(holder);
  ASSERT_EQ(dbcLogon(&waiter, "", "", connect + " options='-c statement_timeout=1s'"), kDbOk) << ErrorOf(waiter);
  Exec(&holder, "DROP TABLE IF EXISTS held");
  Exec(&holder, "CREATE TABLE held (n INTEGER)");
  ASSERT_EQ(dbcBegin(&holder), kDbOk);
  Exec(&holder, "LOCK TABLE held IN ACCESS EXCLUSIVE MODE");
  DbRc rc = kDbOk;
  dbtest::QueryRows(&waiter, "SELECT count(*) FROM held", {}, 1, &rc);
  EXPECT_EQ(rc, kDbErrTimeout);
  EXPECT_NE(ErrorOf(waiter).find("statement timeout"), std::string::npos) << ErrorOf(waiter);
  ASSERT_EQ(dbcRollback(&holder), kDbOk);
  EXPECT_EQ(dbtest::QueryRows(&waiter, "SELECT count(*) FROM held", {}, 1), std::vector<std::string>{"0"});
  Exec(&holder, "DROP TABLE held");
  dbcLogoff(&waiter);
  dbcLogoff(&holder);
}

// A server process that has stopped (SIGSTOP here) answers nothing and
// cannot keep its own statement timeout: the client's bound ends the wait
// (the statement timeout and a margin) and says so; the server's other
// sessions are not touched.
TEST(PgWaits, AStoppedServerProcessEndsTheWaitAtTheClientsBound) {
  const std::string connect = dbtest::PgDatabase::Instance()->Connect();
  if (connect.empty()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
  DbLogon logon{};
  ASSERT_EQ(dbcLogon(&logon, "", "", connect + " options='-c statement_timeout=1s'"), kDbOk)
      << ErrorOf(logon);
  const auto pid = dbtest::QueryRows(&logon, "SELECT pg_backend_pid()", {}, 1);
  ASSERT_EQ(pid.size(), 1u);
  const pid_t backend = static_cast<pid_t>(std::stol(pid[0]));
  if (kill(backend, SIGSTOP) != 0) GTEST_SKIP() << "the server's processes cannot be stopped by this user";
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{backend};
  DbRc rc = kDbOk;
  dbtest::QueryRows(&logon, "SELECT 1", {}, 1, &rc);
  EXPECT_EQ(rc, kDbErrTimeout);
  EXPECT_NE(ErrorOf(logon).find("it is taken as hung"), std::string::npos) << ErrorOf(logon);
  dbcLogoff(&logon);
  DbLogon other{};
  ASSERT_EQ(dbcLogon(&other, "", "", connect), kDbOk) << ErrorOf(other);
  EXPECT_EQ(dbtest::QueryRows(&other, "SELECT 2", {}, 1), std::vector<std::string>{"2"});
  dbcLogoff(&other);
}

}  // namespace
